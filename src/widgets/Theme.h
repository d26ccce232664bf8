// The launcher's token table, the base application style sheet and the
// background picture.
#pragma once

#include <QLatin1StringView>
#include <QString>

#include <span>

namespace Theme {

struct ThemeToken {
    QLatin1StringView name;
    QLatin1StringView value;
};

// Some names are prefixes of others ("@gold" of "@gold_bright"); the builders
// replace longer names first, so the order here is free.
inline constexpr ThemeToken kTokens[] = {
    { QLatin1StringView("@font_ui"), QLatin1StringView("\"Vantor WenKai\",\"Microsoft YaHei\",sans-serif") },
    { QLatin1StringView("@font_mono"), QLatin1StringView("\"JetBrains Mono\",\"Vantor WenKai\",Consolas,monospace") },
    { QLatin1StringView("@fs_display"), QLatin1StringView("28px") },
    { QLatin1StringView("@fs_title"), QLatin1StringView("20px") },
    { QLatin1StringView("@fs_body"), QLatin1StringView("15px") },
    { QLatin1StringView("@fs_note"), QLatin1StringView("13px") },
    { QLatin1StringView("@bg_root_bot"), QLatin1StringView("#0d0f16") },
    { QLatin1StringView("@bg_field"), QLatin1StringView("#0e1017") },
    { QLatin1StringView("@bg_panel_bot"), QLatin1StringView("#171a24") },
    { QLatin1StringView("@bg_list"), QLatin1StringView("#161923") },
    { QLatin1StringView("@panel_glass"), QLatin1StringView("rgba(23, 26, 36, 200)") },
    { QLatin1StringView("@line_soft"), QLatin1StringView("#2c3040") },
    { QLatin1StringView("@line"), QLatin1StringView("#343a4e") },
    { QLatin1StringView("@line_lit"), QLatin1StringView("#454c63") },
    { QLatin1StringView("@line_dim"), QLatin1StringView("#12141c") },
    { QLatin1StringView("@line_hover"), QLatin1StringView("#4a5266") },
    { QLatin1StringView("@gold"), QLatin1StringView("#d9a94a") },
    { QLatin1StringView("@gold_hover"), QLatin1StringView("#f0c46a") },
    { QLatin1StringView("@gold_press"), QLatin1StringView("#b8892f") },
    { QLatin1StringView("@gold_bright"), QLatin1StringView("#f4cf7a") },
    { QLatin1StringView("@gold_accent"), QLatin1StringView("#e9bd5e") },
    { QLatin1StringView("@gold_border"), QLatin1StringView("#5f5028") },
    { QLatin1StringView("@gold_top"), QLatin1StringView("#f7d78f") },
    { QLatin1StringView("@gold_edge"), QLatin1StringView("#9a7427") },
    { QLatin1StringView("@gold_mist"), QLatin1StringView("rgba(217, 169, 74, 0.10)") },
    { QLatin1StringView("@gold_mist_press"), QLatin1StringView("rgba(217, 169, 74, 0.18)") },
    { QLatin1StringView("@txt_main"), QLatin1StringView("#e8e6e3") },
    { QLatin1StringView("@txt_sub"), QLatin1StringView("#9aa0ae") },
    { QLatin1StringView("@txt_aux"), QLatin1StringView("#8a92a6") },
    { QLatin1StringView("@blue"), QLatin1StringView("#43a9f2") },
    { QLatin1StringView("@green"), QLatin1StringView("#5ec26a") },
    { QLatin1StringView("@red"), QLatin1StringView("#e81123") },
    { QLatin1StringView("@red_text"), QLatin1StringView("#ff6b6b") },
    { QLatin1StringView("@row_hover"), QLatin1StringView("rgba(255, 255, 255, 0.05)") },
    { QLatin1StringView("@btn2_glass"), QLatin1StringView("rgba(255, 255, 255, 0.03)") },
    { QLatin1StringView("@field_hover"), QLatin1StringView("#141722") },
    { QLatin1StringView("@pop_bg"), QLatin1StringView("#1b1f2b") },
    { QLatin1StringView("@pop_hover"), QLatin1StringView("#262b3a") },
    { QLatin1StringView("@disabled_bg"), QLatin1StringView("#262a38") },
    { QLatin1StringView("@disabled_txt"), QLatin1StringView("#5a5f6e") },
};

// The picture behind the main window, of which the login dialogs show their part.
inline const QString kBackgroundPath = QStringLiteral(":/assets/bg.jpg");

// The family of the user's launcher font, put in front of "@font_ui" when a
// sheet is built. Read only at build time, so a change shows at the next start.
extern QString g_uiFontFamilyOverride;

// Links in rich text (announcements, tickets) are coloured with the
// application palette's link colour when their markup is read, on whatever
// thread reads it, and no style sheet reaches them: Fusion's pure blue is
// hard to read on the dark pages. Sets the theme's blue; called at start-up
// after the style is chosen, before any such text is read.
void applyLinkColours();

// The base style sheet with every token replaced. Logs a warning when the
// token order or the result looks wrong; the sheet is returned either way.
QString qss();

namespace detail {

struct BuildOptions {
    bool fontOverride = false; // put g_uiFontFamilyOverride in front of "@font_ui"
    bool checks = false; // the order and broken-fragment warnings
};

// The builder behind all three sheets; tests hand it their own table and template.
QString build(const QString& tmpl, std::span<const ThemeToken> tokens, BuildOptions options);

} // namespace detail

} // namespace Theme
