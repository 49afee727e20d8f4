// The content configuration loader on arbitrary file contents: it must never throw or crash,
// and always hand back a usable step list.
#include <cstdlib>

#include "fuzz_support.h"
#include "models/step_model.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wh::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path =
        wh::fuzz::write_input(QStringLiteral("configs/config_content.json"), data, size);
    const wh::LoadedSteps loaded = wh::load_steps_from_json(path);
    if (loaded.steps.empty()) std::abort();  // a broken file falls back to the built-in steps
    wh::StepManager manager(loaded.steps);
    for (int i = 0; i < static_cast<int>(manager.steps.size()); ++i) {
        if (!manager.go_to_step(i) || !manager.get_current_step()) std::abort();
        (void)manager.get_step_by_id(manager.steps[static_cast<size_t>(i)].step_id);
    }
    return 0;
}
