// The release manifest reader and the version rules. The input is a manifest body; its first
// line also serves as two version texts to compare.
#include <cstdlib>

#include "fuzz_support.h"
#include "update/update_checker.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wh::fuzz::init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString message;
    if (wh::validate_utf8(bytes, &message)) {
        wh::Json manifest;
        try {
            manifest = wh::Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        } catch (const wh::Json::exception&) {
            manifest = nullptr;
        }
        for (const char* key : {"windows", "mac", "linux"}) {
            try {
                const wh::LatestRelease release =
                    wh::parse_latest_manifest(manifest, QString::fromLatin1(key));
                (void)wh::is_remote_newer(release.version, QStringLiteral("1.0.2"));
                (void)wh::is_below_min_supported(QStringLiteral("1.0.2"),
                                                 release.min_supported_version);
            } catch (const wh::ManifestError&) {
            }
        }
    }
    // Version rules: antisymmetric and reflexive on any two texts.
    const QString text = wh::fuzz::text_of(data, size);
    const QString first = text.section(QLatin1Char('\n'), 0, 0);
    const QString second = text.section(QLatin1Char('\n'), 1, 1);
    const int ab = wh::compare_versions(first, second);
    if (ab != -wh::compare_versions(second, first)) std::abort();
    if (wh::compare_versions(first, first) != 0) std::abort();
    if (wh::is_remote_newer(first, second) != (ab > 0)) std::abort();
    return 0;
}
