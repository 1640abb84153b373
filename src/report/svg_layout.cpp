// Graphviz's library behind one function: a context for all the drawings, each
// read from its DOT text, laid out with dot and rendered to SVG in memory.
// The context has two plugins linked in, the dot layout and the core
// renderers, and loads no other: text is measured by Graphviz's own font
// tables instead of the fonts installed (so the layout is the same on every
// machine), and the text layout plugin, which reads freed memory when a
// second context starts in one process, is not used.
// Graphviz prints its warnings and errors itself unless told not to: here it
// keeps them, and the last error becomes the drawing's reason.
// The libraries are loaded when the first drawing is laid out, not linked
// into the program: loading them took about 0.9 ms of every run's start.
#include "report/svg_layout.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/shared_library.hpp"

#ifndef MATRILINE_HAVE_GRAPHVIZ
#define MATRILINE_HAVE_GRAPHVIZ 0
#endif
#if MATRILINE_HAVE_GRAPHVIZ
#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>
#include <graphviz/gvplugin.h>

#endif

namespace matriline {

#if MATRILINE_HAVE_GRAPHVIZ
namespace {

// Removes every piece of `text` from `open` to the end of `close` (and the
// line end after it, when `whole_lines`).
std::string without(std::string_view text, std::string_view open, std::string_view close,
                    bool whole_lines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = text.find(open, at);
    if (from == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, from - at));
    const std::size_t to = text.find(close, from + open.size());
    if (to == std::string_view::npos) {
      out.append(text.substr(from));
      break;
    }
    at = to + close.size();
    if (whole_lines && at < text.size() && text[at] == '\n') ++at;
  }
  return out;
}

// `text` with every ` font-family="Helvetica,sans-Serif"` left out, and every
// group's ID: `<g id="node1" class="node">` becomes `<g class="node">`.
std::string without_ids_and_family(std::string_view text) {
  constexpr std::string_view family = " font-family=\"Helvetica,sans-Serif\"";
  constexpr std::string_view group = "<g id=\"";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t f = text.find(family, at);
    const std::size_t g = text.find(group, at);
    const std::size_t next = std::min(f, g);
    if (next == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, next - at));
    if (next == f) {
      at = f + family.size();
      continue;
    }
    const std::size_t end = text.find("\" ", g + group.size());
    if (end == std::string_view::npos) {
      out.append(text.substr(g));
      break;
    }
    out.append("<g ");
    at = end + 2;
  }
  return out;
}

// The SVG element of Graphviz's output, without what the page needs not
// repeat for every box: the XML prologue, the comments and titles (which
// name the nodes again), the groups' IDs (which several drawings of one page
// would share) and the font family (the page's style gives it).
std::string svg_element(std::string_view text) {
  const std::size_t start = text.find("<svg");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  const std::string plain =
      without(without(text, "<!--", "-->", true), "<title>", "</title>", true);
  return without_ids_and_family(plain);
}

// Graphviz's functions and its two plugins' descriptions, from the
// libraries the build found (the plugins in Graphviz's plugin folder).
struct Graphviz {
  decltype(&agseterr) seterr = nullptr;
  decltype(&aglasterr) lasterr = nullptr;
  decltype(&agmemread) memread = nullptr;
  decltype(&agclose) close = nullptr;
  decltype(&gvContextPlugins) context = nullptr;
  decltype(&gvLayout) layout = nullptr;
  decltype(&gvRenderData) render_data = nullptr;
  decltype(&gvFreeRenderData) free_render_data = nullptr;
  decltype(&gvFreeLayout) free_layout = nullptr;
  decltype(&gvFreeContext) free_context = nullptr;
  void* dot_layout = nullptr;
  void* core = nullptr;
};

// Loads the libraries and finds every function; why not, when one is
// missing, or nothing.
std::string load(Graphviz& gv) {
  SharedLibrary dot, core, gvc, cgraph;
  // The plugins first: they bring the libraries they are built on.
  for (auto [library, path] :
       {std::pair{&dot, MATRILINE_GVPLUGIN_DOT_PATH},
        std::pair{&core, MATRILINE_GVPLUGIN_CORE_PATH}, std::pair{&gvc, MATRILINE_GVC_PATH},
        std::pair{&cgraph, MATRILINE_CGRAPH_PATH}})
    if (!library->open(path))
      return "Graphviz's library could not be loaded (" + library->error() + ")";
  std::string missing;
  const auto find = [&](SharedLibrary& library, auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.symbol(name));
    if (function == nullptr && missing.empty()) missing = library.error();
  };
  find(cgraph, gv.seterr, "agseterr");
  find(cgraph, gv.lasterr, "aglasterr");
  find(cgraph, gv.memread, "agmemread");
  find(cgraph, gv.close, "agclose");
  find(gvc, gv.context, "gvContextPlugins");
  find(gvc, gv.layout, "gvLayout");
  find(gvc, gv.render_data, "gvRenderData");
  find(gvc, gv.free_render_data, "gvFreeRenderData");
  find(gvc, gv.free_layout, "gvFreeLayout");
  find(gvc, gv.free_context, "gvFreeContext");
  find(dot, gv.dot_layout, "gvplugin_dot_layout_LTX_library");
  find(core, gv.core, "gvplugin_core_LTX_library");
  if (!missing.empty()) return "Graphviz's library could not be loaded (" + missing + ")";
  return {};
}

// gvRenderData's length is an unsigned int in Graphviz 2 and a size_t later.
template <typename Length>
bool render(const Graphviz& gv, int (*render_data)(GVC_t*, graph_t*, const char*, char**, Length*),
            GVC_t* gvc, Agraph_t* graph, std::string& out) {
  char* data = nullptr;
  Length length = 0;
  if (render_data(gvc, graph, "svg", &data, &length) != 0 || data == nullptr) return false;
  out = svg_element(std::string_view(data, static_cast<std::size_t>(length)));
  gv.free_render_data(data);
  return !out.empty();
}

}  // namespace
#endif

bool lays_out_svg() {
  return MATRILINE_HAVE_GRAPHVIZ != 0;
}

std::vector<std::string> lay_out_svg(const std::vector<std::string>& dots,
                                     std::vector<std::string>& errors) {
  std::vector<std::string> svgs(dots.size());
  errors.assign(dots.size(), std::string());
#if MATRILINE_HAVE_GRAPHVIZ
  if (dots.empty()) return svgs;
  Graphviz gv;
  if (const std::string why = load(gv); !why.empty()) {
    for (std::string& error : errors) error = why;
    return svgs;
  }
  gv.seterr(AGMAX);  // nothing printed: the reasons are kept
  lt_symlist_t plugins[] = {{"gvplugin_dot_layout_LTX_library", gv.dot_layout},
                            {"gvplugin_core_LTX_library", gv.core},
                            {nullptr, nullptr}};
  GVC_t* gvc = gv.context(plugins, 0);
  for (std::size_t k = 0; k < dots.size(); ++k) {
    const auto failed = [&](std::string_view what) {
      const char* last = gv.lasterr();
      errors[k] = std::string(what);
      if (last != nullptr && *last != '\0') {
        std::string reason(last);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
          reason.pop_back();
        errors[k] += ": " + reason;
      }
    };
    Agraph_t* graph = gv.memread(dots[k].c_str());
    if (graph == nullptr) {
      failed("Graphviz could not read the drawing");
      continue;
    }
    if (gv.layout(gvc, graph, "dot") != 0)
      failed("Graphviz could not lay out the drawing");
    else if (!render(gv, gv.render_data, gvc, graph, svgs[k]))
      failed("Graphviz could not render the drawing as SVG");
    gv.free_layout(gvc, graph);
    gv.close(graph);
  }
  gv.free_context(gvc);
#else
  for (std::string& error : errors) error = "this matriline was built without Graphviz's library";
#endif
  return svgs;
}

}  // namespace matriline
