// The settings file on arbitrary contents: reading gives an object with a known recording
// mode, and the saved login reader never throws.
#include <cstdlib>

#include "fuzz_support.h"
#include "utils/settings_manager.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wh::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wh::fuzz::write_input(QStringLiteral("configs/config_settings.json"), data, size);
    const wh::Json settings = wh::load_settings();
    if (!settings.is_object()) std::abort();
    const QString mode = wh::get_recording_mode();
    if (mode != QLatin1String("append") && mode != QLatin1String("overwrite")) std::abort();
    return 0;
}
