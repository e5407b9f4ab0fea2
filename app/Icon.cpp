// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Icon.h"

#include <mutex>

// Resources compiled into a static library are dropped by the linker unless something names
// them; this reference keeps them in every program that shows the icon.
static void InitTarvoResources() {
    Q_INIT_RESOURCE(tarvo);
}

namespace tarvo::app {

namespace {
constexpr char kIconPath[] = ":/icon/tarvo-128.png";
}  // namespace

QPixmap TarvoIconPixmap() {
    static std::once_flag once;
    std::call_once(once, InitTarvoResources);
    return QPixmap(QString::fromLatin1(kIconPath));
}

QIcon TarvoIcon() {
    return QIcon(TarvoIconPixmap());
}

}  // namespace tarvo::app
