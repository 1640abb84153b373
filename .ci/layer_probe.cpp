// The probe of the layers' include roots, compiled only by .ci/run: under the analysis layer's
// root (target matriline_layer_probe) this include of the app layer must not be found; under the
// app layer's root (matriline_layer_probe_control) the same file compiles.
#include "app/run.hpp"
