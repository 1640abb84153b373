// Runs the built program in a child process, with optional limits, and reads back its files.
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace matriline::test_support {

namespace fs = std::filesystem;

// Runs a program in a forked child and collects its output, its way of ending and the files around
// it. run_process, run_matriline and run_matriline_signalled all go through run_child, which
// forks, has drain_pipes read both output pipes to their end, and only then reaps the child. When
// a signal is wanted, a Signaller thread works beside the draining and must be stopped before the
// reaping. ScratchDir and the file helpers supply the working directory and read back what is in
// it. Failures in the parent are thrown; failures in the child before exec come back as exit
// statuses.
ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the six X's in place, so the pattern must be a mutable
  // string that ends in them.
  std::string pattern = (fs::temp_directory_path() / "matriline-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps file system errors from being thrown out of a destructor; what
  // cannot be removed stays behind.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, std::string_view bytes) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
}

fs::path ScratchDir::make_dir(const std::string& name) const {
  const fs::path dir = path_ / name;
  fs::create_directories(dir);
  return dir;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream bytes;
  // For an empty file this insertion sets the fail state of `bytes`, not of `in`, and str() still
  // returns the empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::map<std::string, std::string> directory_contents(const fs::path& dir) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The link test comes first because is_regular_file and is_directory follow links and would
    // report on the target.
    if (entry.is_symlink() || !(entry.is_regular_file() || entry.is_directory()))
      contents[name] = "<not a file>";
    else
      contents[name] = entry.is_directory() ? "<dir>" : read_file(entry.path());
  }
  return contents;
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads both pipes until the child has closed them, so that neither can fill
// up and block the child.
void drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      // Non-zero revents may also be a hang-up or an error without data; the read below then
      // returns 0 or fails, which is how the end of the pipe is noticed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors and leaves their revents at 0, so the closed pipe drops
        // out while the other is still read.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

namespace {

// Sends `signal` to the running child `pid` once `ready()` holds, and again
// every 100 ms, until stop() (called once the child has ended, before it is
// reaped, so that its number is not yet free for another process).
class Signaller {
 public:
  Signaller(pid_t pid, int signal, std::function<bool()> ready)
      : thread_([this, pid, signal, ready = std::move(ready)] {
          while (!done_ && !ready()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          while (!done_) {
            ::kill(pid, signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  // Returns only when no further signal can be sent, which may take one sleep or one ready() call.
  // It must run before destruction, because destroying a joinable std::thread terminates the
  // program.
  void stop() {
    done_ = true;
    thread_.join();
  }

 private:
  // Declared before thread_ on purpose: members are initialised in this order, and the thread
  // reads done_ as soon as it starts.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

ProcessResult run_child(const std::string& program, const std::vector<std::string>& args,
                        const fs::path& cwd, const ProcessLimits& limits, int signal,
                        const std::function<bool()>& ready) {
  // Everything the child needs is prepared before fork: after it, the child
  // only makes system calls.
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must not change from here until the exec.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string dir = cwd.string();
  const rlimit file_size{static_cast<rlim_t>(limits.file_size),
                         static_cast<rlim_t>(limits.file_size)};
  const rlimit address_space{static_cast<rlim_t>(limits.address_space),
                             static_cast<rlim_t>(limits.address_space)};

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // The close-on-exec flag keeps the pipes' own descriptors out of the program; the copies dup2
  // makes on 0, 1 and 2 do not carry it and survive.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Setup failures end the child with 126 and a failed exec with 127, so a caller sees them as
    // ordinary exit statuses. _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0 || ::chdir(dir.c_str()) != 0)
      ::_exit(126);
    if (limits.file_size != 0) {
      // An ignored SIGXFSZ stays ignored across exec.
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &file_size) != 0)
        ::_exit(126);
    }
    if (limits.address_space != 0 && ::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // While the parent holds a write end, the pipe never reports its end and drain_pipes would wait
  // forever.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);

  std::optional<Signaller> signaller;
  // Must start before the draining, which may last until the signal has ended the child.
  if (signal != 0) signaller.emplace(pid, signal, ready);
  ProcessResult result;
  drain_pipes(out_pipe[0], err_pipe[0], result.out, result.err);
  if (signaller) {
    siginfo_t info{};
    // A child can close its outputs before it ends, so its end is awaited separately. WNOWAIT
    // leaves it unreaped, which keeps its number reserved while the signaller may still use it.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    signaller->stop();
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

// The program is started by execv after the change to `cwd`: PATH is not searched, and a relative
// program path is resolved against `cwd`.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& cwd, const ProcessLimits& limits) {
  return run_child(program, args, cwd, limits, 0, {});
}

ProcessResult run_matriline(const std::vector<std::string>& args, const fs::path& cwd,
                            const ProcessLimits& limits) {
  return run_process(MATRILINE_BINARY, args, cwd, limits);
}

ProcessResult run_matriline_signalled(const std::vector<std::string>& args, const fs::path& cwd,
                                      int signal, const std::function<bool()>& ready) {
  return run_child(MATRILINE_BINARY, args, cwd, {}, signal, ready);
}

}  // namespace matriline::test_support
