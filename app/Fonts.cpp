#include "app/Fonts.h"

#include <QStringList>
#include <initializer_list>
#include <string_view>

namespace tarvo::app {

namespace {

struct StandIns {
    std::string_view face;
    QFont::Weight weight;
    std::initializer_list<const char*> faces;
};

// Lato Black (fonts-lato) keeps Arial Black's heavy strokes; without the weight, fontconfig falls
// back to a regular sans and the window looks nothing like itself. DejaVu Sans, whose bold is the
// heaviest it has, comes last. WenQuanYi Micro Hei Mono (fonts-wqy-microhei) is fixed-pitch like
// NSimSun, so the average character width, and with it every dialog unit, is about the same.
const StandIns kStandIns[] = {
    {"Arial Black", QFont::Black, {"Lato", "DejaVu Sans"}},
    {"新宋体", QFont::Normal, {"NSimSun", "WenQuanYi Micro Hei Mono", "WenQuanYi Micro Hei"}},
};

}  // namespace

QFont TemplateFont(const char* face, int points) {
    QStringList faces{QString::fromUtf8(face)};
    QFont::Weight weight = QFont::Normal;
    for (const StandIns& s : kStandIns) {
        if (s.face == face) {
            weight = s.weight;
            for (const char* standIn : s.faces) {
                faces << QString::fromUtf8(standIn);
            }
        }
    }
    QFont font;
    font.setFamilies(faces);
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

}  // namespace tarvo::app
