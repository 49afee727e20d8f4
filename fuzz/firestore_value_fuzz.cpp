// The Firestore value decoder on arbitrary JSON: it never throws or crashes, and what it
// decodes encodes and decodes again to the same plain value.
#include <cstdio>

#include "fuzz_support.h"
#include "platform/firebase_admin.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wh::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wh::Json value;
    try {
        value = wh::Json::parse(reinterpret_cast<const char*>(data),
                                reinterpret_cast<const char*>(data) + size);
    } catch (const wh::Json::exception&) {
        return 0;
    }
    const wh::Json plain = wh::firebase::decode_value(value);
    (void)wh::firebase::decode_fields(value);
    const wh::Json again = wh::firebase::decode_value(wh::firebase::encode_value(plain));
    if (again != plain) {
        fprintf(stderr, "round trip changed %s into %s\n", plain.dump().c_str(),
                again.dump().c_str());
        std::abort();
    }
    return 0;
}
