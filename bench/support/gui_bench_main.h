#pragma once
// The entry of the widget benchmarks: offscreen unless a platform is chosen, a private data
// folder holding the default content configuration (nothing touches the teacher's data or the
// source tree), a QApplication, then the registered benchmarks.
#include <functional>

namespace wh::bench {

// `prepare` runs once the application exists and before the benchmarks (inputs they share);
// false from it ends the program with 1.
int run_gui_benchmarks(int argc, char** argv, const std::function<bool()>& prepare = {});

}  // namespace wh::bench
