/*
 * Converts each argument from QString to UTF-8 std::string, calls the ui_logic function of the
 * same name and converts the answer back, keeping no state, so a change to wording or rounding
 * belongs in ui_logic.
 */
#include "exe/ui/ui_text.h"

#include "exe/ui_logic/arrangement_texts.h"
#include "exe/ui_logic/device_texts.h"

#include <QLocale>

namespace quillomare::exe::ui {

QString UiText::row_subtitle(const QString& os, const QString& state, const QString& edge, const QString& note) const {
    return QString::fromStdString(ui_logic::row_subtitle(os.toStdString(), state.toStdString(), edge.toStdString(),
                                                       note.toStdString()));
}

// QLocale() is built anew on each call, so the separator follows the default locale at that
// moment; ui_logic receives it as a plain string and needs no locale of its own.
QString UiText::factor_label(const QString& prefix, double value) const {
    return QString::fromStdString(
        ui_logic::factor_label(prefix.toStdString(), value, QLocale().decimalPoint().toStdString()));
}

QString UiText::tile_caption(double w, double h, bool this_computer) const {
    return QString::fromStdString(ui_logic::tile_caption(w, h, this_computer));
}

QString UiText::detail_line(const QString& os, double w, double h, bool reachable) const {
    return QString::fromStdString(ui_logic::detail_line(os.toStdString(), w, h, reachable));
}

QString UiText::arrangement_subtitle(int connected) const {
    return QString::fromStdString(ui_logic::arrangement_subtitle(connected));
}

QString UiText::unreachable_warning(int count) const {
    return QString::fromStdString(ui_logic::unreachable_warning(count));
}

}  // namespace quillomare::exe::ui
