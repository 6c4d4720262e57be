/*
 * Stores rows as lists of values, one per role name, and serves them to QML by role number or, in
 * get, by name. Inserting, removing and resetting wrap the change in Qt's begin and end calls and
 * then signal the count, while a change inside a row only emits dataChanged. Writers fit rows to
 * the number of names, which the column reads depend on.
 */
#include "exe/ui/row_list_model.h"

#include <algorithm>

namespace quillomare::exe::ui {

namespace {
constexpr int first_role = Qt::UserRole + 1;
}

RowListModel::RowListModel(std::initializer_list<const char*> role_names, QObject* parent)
    : QAbstractListModel(parent) {
    for (const char* n : role_names) names_.push_back(QByteArray(n));
}

int RowListModel::role_index(const char* role) const { return static_cast<int>(names_.indexOf(QByteArray(role))); }

QVariant RowListModel::value(int index, const char* role) const {
    const int r = role_index(role);
    // Both lookups are checked first because row() throws on a bad index; an unknown role comes
    // back from role_index as -1.
    if (index < 0 || index >= count() || r < 0) return {};
    return row(index).value(r);
}

RowListModel::Row RowListModel::make_row(const QVariantMap& fields) const {
    Row row;
    row.reserve(names_.size());
    for (const auto& n : names_) row.push_back(fields.value(QString::fromUtf8(n)));
    return row;
}

void RowListModel::reset(std::vector<Row> rows) {
    const int before = count();
    beginResetModel();
    rows_ = std::move(rows);
    for (auto& r : rows_) r.resize(names_.size());
    endResetModel();
    if (count() != before) emit count_changed();
}

void RowListModel::insert_row(int index, Row row) {
    // With three rows, 9 becomes 3 and appends, and -1 becomes 0; remove_row and set_row ignore
    // such an index instead.
    index = std::clamp(index, 0, count());
    row.resize(names_.size());
    beginInsertRows({}, index, index);
    rows_.insert(rows_.begin() + index, std::move(row));
    endInsertRows();
    emit count_changed();
}

void RowListModel::remove_row(int index) {
    if (index < 0 || index >= count()) return;
    beginRemoveRows({}, index, index);
    rows_.erase(rows_.begin() + index);
    endRemoveRows();
    emit count_changed();
}

void RowListModel::set_row(int index, Row row) {
    if (index < 0 || index >= count()) return;
    row.resize(names_.size());
    auto& old = rows_[static_cast<std::size_t>(index)];
    QList<int> changed;
    for (int r = 0; r < static_cast<int>(names_.size()); ++r)
        if (old.at(r) != row.at(r)) changed.push_back(first_role + r);
    if (changed.isEmpty()) return;
    old = std::move(row);
    const auto at = createIndex(index, 0);
    emit dataChanged(at, at, changed);
}

QVariantMap RowListModel::get(int index) const {
    QVariantMap map;
    if (index < 0 || index >= count()) return map;
    for (int r = 0; r < static_cast<int>(names_.size()); ++r) map.insert(QString::fromUtf8(names_[r]), row(index).at(r));
    return map;
}

// A list has no children, so a valid parent, which would be one of its rows, reports zero.
int RowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant RowListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    // A built-in role such as Qt::DisplayRole gives a negative column here and so an invalid
    // value.
    const int r = role - first_role;
    if (r < 0 || r >= static_cast<int>(names_.size())) return {};
    return row(index.row()).at(r);
}

QHash<int, QByteArray> RowListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int r = 0; r < static_cast<int>(names_.size()); ++r) names.insert(first_role + r, names_[r]);
    return names;
}

}  // namespace quillomare::exe::ui
