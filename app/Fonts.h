// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>

namespace tarvo::app {

// The font a dialog template names, at its size. Where the face is not installed (the two
// Windows faces the templates name are not on a Debian system) a face of the same character
// stands in, so that the look and the dialog-unit sizes stay close: a black-weight sans for
// "Arial Black", a CJK face for "新宋体". Other faces are asked for as named.
QFont TemplateFont(const char* face, int points);

}  // namespace tarvo::app
