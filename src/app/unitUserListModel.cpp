/*
 * Backs the results table with the shared user cache without copying any records. Rebuild takes
 * the cache's entry count under its read lock as the row count. Each cell is then fetched on
 * demand through Record, which checks that count again against the live cache. Views ask rowCount,
 * then data per visible cell, so only painted rows touch the cache.
 */
#include "unitUserListModel.h"

#include "unitTQVUser.h"
#include "unitThreadedStringList.h"

TUserListModel::TUserListModel(QObject *parent) : QAbstractTableModel(parent) {}

void TUserListModel::SetCache(TThreadedStringList *cache)
{
    // Resetting the row count together with the new cache pointer stops views from asking for rows
    // of the old cache before the next Rebuild.
    beginResetModel();
    m_cache = cache;
    m_rows = 0;
    endResetModel();
}

void TUserListModel::Rebuild()
{
    beginResetModel();
    // A null cache gives zero rows rather than failing.
    if (m_cache) {
        m_cache->ReadLock();
        m_rows = m_cache->Count();
        m_cache->ReadUnLock();
    } else {
        m_rows = 0;
    }
    endResetModel();
}

void TUserListModel::Clear()
{
    beginResetModel();
    m_rows = 0;
    endResetModel();
}

TQVUser *TUserListModel::Record(int row) const
{
    // Rows at or past the snapshot count are refused before the lock is taken.
    if (!m_cache || row < 0 || row >= m_rows)
        return nullptr;
    m_cache->ReadLock();
    // The cache may hold fewer entries than at the last Rebuild; such a row, or an entry that is
    // not a TQVUser, gives null and the cell shows empty.
    TQVUser *user = row < m_cache->Count() ? dynamic_cast<TQVUser *>(m_cache->Objects(row)) : nullptr;
    m_cache->ReadUnLock();
    return user;
}

int TUserListModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows, so any valid parent gets 0.
    return parent.isValid() ? 0 : m_rows;
}

int TUserListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TUserListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    const TQVUser *user = Record(index.row());
    if (!user)
        return QVariant();
    switch (index.column()) {
    case ColBadgeID:
        return user->BadgeID();
    case ColNTName:
        return user->NTName();
    case ColNTDomain:
        return user->NTDomain();
    default:
        return QVariant();
    }
}

QVariant TUserListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles fall back to the base class's defaults.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ColBadgeID:
        return QStringLiteral("BadgeID");
    case ColNTName:
        return QStringLiteral("NT Name");
    case ColNTDomain:
        return QStringLiteral("NT Domain");
    default:
        return QVariant();
    }
}

Qt::ItemFlags TUserListModel::flags(const QModelIndex &index) const
{
    // Read-only rows.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}
