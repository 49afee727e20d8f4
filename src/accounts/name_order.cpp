/*
 * Orders names without regard to case: both are fully case-folded, then compared by code point,
 * independent of locale.
 */
#include "accounts/name_order.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

namespace wh {

static_assert(sizeof(UChar) == sizeof(QChar), "ICU and Qt share UTF-16 code units");

QString full_case_fold(const QString& text) {
    if (text.isEmpty()) return text;
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    // Full folding grows a text by at most three units per unit ("ΐ" -> three).
    QString folded(text.size() * 3, Qt::Uninitialized);
    // ICU does nothing if the status already holds a failure, so it must start at zero.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()),
                      source, length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return text.toCaseFolded();
    folded.truncate(written);
    return folded;
}

bool folded_less(const QString& a, const QString& b) {
    const QString fa = full_case_fold(a);
    const QString fb = full_case_fold(b);
    // Code point order puts surrogate pairs after U+FFFF; plain unit order would place them before
    // U+E000.
    return u_strCompare(reinterpret_cast<const UChar*>(fa.utf16()), static_cast<int32_t>(fa.size()),
                        reinterpret_cast<const UChar*>(fb.utf16()), static_cast<int32_t>(fb.size()),
                        /*codePointOrder=*/true) < 0;
}

void stable_sort_folded(QStringList& names) {
    // Names equal after folding, such as "Ann" and "ANN", keep their input order.
    std::stable_sort(names.begin(), names.end(), folded_less);
}

}  // namespace wh
