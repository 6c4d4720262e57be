/*
 * Keeps a flat table of rows for Qt views and announces each change through the model's begin and
 * end calls. A role's position in names_ is also its column in a stored row, and writers resize
 * incoming rows to that width so that columns can be read by position. update_rows turns a whole
 * new list into removals, moves, inserts and in-place edits by calling the single-row methods, and
 * falls back to reset when the new keys repeat.
 */
#include "exe/ui/models/row_list_model.h"

#include <QSet>

#include <algorithm>

namespace quillomare::exe::ui {

namespace {
// Column 0 is published as this number and column 2 as Qt::UserRole + 3; set_row, data and
// roleNames must share this one offset.
constexpr int first_role = Qt::UserRole + 1;
}

RowListModel::RowListModel(std::initializer_list<const char*> role_names, QObject* parent)
    : QAbstractListModel(parent) {
    for (const char* n : role_names) names_.push_back(QByteArray(n));
}

int RowListModel::role_index(const char* role) const { return static_cast<int>(names_.indexOf(QByteArray(role))); }

QVariant RowListModel::value(int index, const char* role) const {
    const int r = role_index(role);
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
    // Short rows are padded with invalid values and long ones cut; set_row compares column by
    // column with at() and relies on this width.
    for (auto& r : rows_) r.resize(names_.size());
    endResetModel();
    if (count() != before) emit count_changed();
}

void RowListModel::insert_row(int index, Row row) {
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
    // The parameter hides the model's own index() method, hence createIndex. The new row is
    // already stored, so a slot that reads data() gets the new values.
    const auto at = createIndex(index, 0);
    emit dataChanged(at, at, changed);
}

void RowListModel::move_row(int from, int to) {
    // Qt's destination is the index before which the row goes, counted before the move.
    if (from == to) return;
    // Moving 1 to 3 announces 4, moving 3 to 1 announces 1. The insert below still uses `to`, as
    // the row has been taken out by then.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    auto row = std::move(rows_[static_cast<std::size_t>(from)]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(row));
    endMoveRows();
}

void RowListModel::update_rows(std::vector<Row> rows, std::initializer_list<const char*> key_roles) {
    std::vector<int> key_index;
    for (const char* k : key_roles) key_index.push_back(role_index(k));
    // A row's key as one text, so it is built once per row and compared cheaply.
    auto key_of = [&](const Row& r) {
        QString key;
        for (int i : key_index) {
            const QVariant v = i >= 0 && i < r.size() ? r.at(i) : QVariant();
            // The type id keeps the number 1 apart from the text "1", and the two separator
            // characters keep neighbouring values from running together. An unknown role adds the
            // same invalid value to every row's key.
            key += QString::number(v.typeId());
            key += QChar(0x1F);
            key += v.toString();
            key += QChar(0x1E);
        }
        return key;
    };
    for (auto& r : rows) r.resize(names_.size());

    std::vector<QString> wanted;
    wanted.reserve(rows.size());
    QSet<QString> wanted_set;
    for (const auto& r : rows) {
        auto k = key_of(r);
        // A repeated key cannot tell which old row to keep. With no key roles each key is empty,
        // so two or more rows end here as well.
        if (wanted_set.contains(k)) return reset(std::move(rows));
        wanted_set.insert(k);
        wanted.push_back(std::move(k));
    }

    std::vector<QString> current;
    current.reserve(rows_.size());
    for (const auto& r : rows_) current.push_back(key_of(r));

    // Rows that went, from the back so the indices stay valid.
    for (int i = count() - 1; i >= 0; --i)
        if (!wanted_set.contains(current[static_cast<std::size_t>(i)])) {
            // current is edited in step with rows_ here and in the next loop, as position i of one
            // must describe position i of the other.
            remove_row(i);
            current.erase(current.begin() + i);
        }
    // Then each wanted row in its place: the kept one moved there, or a new one inserted.
    // A list in the same order as before costs one key comparison a row.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        // For A B C becoming C A D, B is already gone, leaving A C. Step 0 finds C at 1 and moves
        // it to 0, step 1 finds A in place, step 2 finds no D and inserts it. Rows before i are
        // settled, so the search starts at i.
        const auto& key = wanted[static_cast<std::size_t>(i)];
        int at = -1;
        for (int j = i; j < count(); ++j)
            if (current[static_cast<std::size_t>(j)] == key) {
                at = j;
                break;
            }
        if (at < 0) {
            insert_row(i, std::move(rows[static_cast<std::size_t>(i)]));
            current.insert(current.begin() + i, key);
            continue;
        }
        if (at != i) {
            move_row(at, i);
            auto moved = std::move(current[static_cast<std::size_t>(at)]);
            current.erase(current.begin() + at);
            current.insert(current.begin() + i, std::move(moved));
        }
        set_row(i, std::move(rows[static_cast<std::size_t>(i)]));
    }
}

QVariantMap RowListModel::get(int index) const {
    QVariantMap map;
    if (index < 0 || index >= count()) return map;
    for (int r = 0; r < static_cast<int>(names_.size()); ++r) map.insert(QString::fromUtf8(names_[r]), row(index).at(r));
    return map;
}

int RowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant RowListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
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
