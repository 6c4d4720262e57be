#pragma once
// A list property of a window: rows of named fields (roles). A row changed in place is
// `dataChanged`, a row inserted or removed moves only that row, so the delegates of the
// other rows keep their identity; `reset` is the "a different list" case and builds every
// delegate anew.

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <initializer_list>
#include <vector>

namespace quillomare::exe::ui {

class RowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("lists are owned by their window model")
    Q_PROPERTY(int count READ count NOTIFY count_changed)

public:
    // One value per role, in the order of the role names.
    using Row = QList<QVariant>;

    explicit RowListModel(std::initializer_list<const char*> role_names, QObject* parent = nullptr);

    int count() const { return static_cast<int>(rows_.size()); }
    const Row& row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
    QVariant value(int index, const char* role) const;
    int role_index(const char* role) const;  // -1 when unknown
    const QList<QByteArray>& role_names() const { return names_; }

    // A row built from a map of role name to value; roles left out are invalid values.
    Row make_row(const QVariantMap& fields) const;

    void reset(std::vector<Row> rows);
    void insert_row(int index, Row row);
    void append_row(Row row) { insert_row(count(), std::move(row)); }
    void remove_row(int index);
    // Replaces the row's values; notifies only the roles that changed, nothing when none did.
    void set_row(int index, Row row);
    // Makes the list equal to `rows`, matching rows by the values of `key_roles`: a kept
    // row is moved and changed in place, so its delegate lives on; only rows that came or
    // went are inserted or removed. Rows with a key seen twice make it a reset.
    void update_rows(std::vector<Row> rows, std::initializer_list<const char*> key_roles);

    // QML convenience: the row as a map, empty when out of range.
    Q_INVOKABLE QVariantMap get(int index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void count_changed();

private:
    void move_row(int from, int to);

    QList<QByteArray> names_;
    std::vector<Row> rows_;
};

}  // namespace quillomare::exe::ui
