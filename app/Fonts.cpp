// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Fonts.h"

#include <QStringList>
#include <initializer_list>
#include <string_view>

namespace tarvo::app {

namespace {

struct StandIns {
    std::string_view face;
    QFont::Weight weight;
    QFont::HintingPreference hinting;
    std::initializer_list<const char*> faces;
};

// Open Sans Extrabold (fonts-open-sans) keeps Arial Black's heavy strokes and, of the heavy sans
// faces Debian has, comes closest to its metrics (a tall line, broad letters), on which every
// dialog unit of the main window depends. Without the weight, fontconfig falls back to a regular
// sans and the window looks nothing like itself. DejaVu Sans Bold comes last. For NSimSun,
// WenQuanYi Micro Hei (fonts-wqy-microhei) has the CJK glyphs and an average Latin width close
// to NSimSun's half-width letters.
// Open Sans Extrabold at the main window's 10 points under the desktop's usual light (vertical
// only) hinting joins the dot of the "i" to its stem, so that "Chipset" reads "Chlpset": full
// hinting keeps the gap at 100 % and leaves the text's width, and so every dialog unit, as it
// was. At 200 % every hinting reads right.
const StandIns kStandIns[] = {
    {"Arial Black", QFont::Black, QFont::PreferFullHinting, {"Open Sans", "DejaVu Sans"}},
    {"新宋体", QFont::Normal, QFont::PreferDefaultHinting, {"NSimSun", "WenQuanYi Micro Hei"}},
};

}  // namespace

QFont TemplateFont(const char* face, int points) {
    QStringList faces{QString::fromUtf8(face)};
    QFont::Weight weight = QFont::Normal;
    QFont::HintingPreference hinting = QFont::PreferDefaultHinting;
    for (const StandIns& s : kStandIns) {
        if (s.face == face) {
            weight = s.weight;
            hinting = s.hinting;
            for (const char* standIn : s.faces) {
                faces << QString::fromUtf8(standIn);
            }
        }
    }
    QFont font;
    font.setFamilies(faces);
    font.setPointSize(points);
    font.setWeight(weight);
    font.setHintingPreference(hinting);
    return font;
}

}  // namespace tarvo::app
