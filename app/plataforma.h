#pragma once

// The toolkit's platform, chosen before the application object exists.

namespace fiscal::app {

// With no display named (DISPLAY, WAYLAND_DISPLAY empty) and no platform chosen (QT_QPA_PLATFORM,
// -platform), the unattended run (first argument "AUTO", any case) takes the offscreen platform;
// the window cannot open: says so on standard error and answers false. Otherwise changes nothing.
bool EscolherPlataforma(int argc, char** argv);

}  // namespace fiscal::app
