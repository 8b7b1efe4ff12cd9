#pragma once

#include <QAbstractTableModel>

class TQVUser;
class TThreadedStringList;

// The Maintenance tab's results list over the user list cache: row i is
// entry i of the cache. The model shows the rows the cache held at the last
// Rebuild, so that the list changes only when the window rebuilds it; rows are
// read from the cache when the view paints them, so a list of any length
// appears at once.
class TUserListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        ColBadgeID,
        ColNTName,
        ColNTDomain,
        ColumnCount
    };

    explicit TUserListModel(QObject *parent = nullptr);

    // The cache the rows come from (not owned); null shows no rows.
    void SetCache(TThreadedStringList *cache);

    // Shows every entry of the cache.
    void Rebuild();
    // Shows no rows.
    void Clear();

    // The record behind a row, or null.
    TQVUser *Record(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    TThreadedStringList *m_cache = nullptr;
    int m_rows = 0;
};
