#pragma once
// Style sheets of the account dialogs. Kept here until the application's shared style module
// takes them over.
namespace wh::account_styles {

inline constexpr const char* LINK_BUTTON =
    "QPushButton { color: #0078d4; border: none; background: transparent; padding: 0 4px; }"
    "QPushButton:hover { text-decoration: underline; }"
    "QPushButton:disabled { color: #999999; }";
inline constexpr const char* STATUS_LINE = "color: #666;";

}  // namespace wh::account_styles
