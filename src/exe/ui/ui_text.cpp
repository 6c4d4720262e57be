#include "exe/ui/ui_text.h"

#include "exe/bridge/device_texts.h"

#include <QLocale>

namespace quillomare::exe::ui {

QString UiText::row_subtitle(const QString& os, const QString& state, const QString& edge, const QString& note) const {
    return QString::fromStdString(bridge::row_subtitle(os.toStdString(), state.toStdString(), edge.toStdString(),
                                                       note.toStdString()));
}

QString UiText::factor_label(const QString& prefix, double value) const {
    return QString::fromStdString(
        bridge::factor_label(prefix.toStdString(), value, QLocale().decimalPoint().toStdString()));
}

}  // namespace quillomare::exe::ui
