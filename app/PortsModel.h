#pragma once
// The "Portas" window's table: one row per port, one column per kStatusColumns column, read from snapshots of
// the program's port status. refresh() reads a snapshot only when the status has changed since the last one,
// and tells the view which cells changed, so that an idle program costs the window nothing and a busy one
// only the cells that moved.
//
// Owns a copy of the cells shown. User-interface thread only.
#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

#include "host/StatusTable.h"

namespace kelthar {

class PortsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PortsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Reads the snapshot if the status changed; answers whether any cell did.
    bool refresh(const StatusSnapshot& status);

private:
    std::uint64_t seen_ = 0;
    std::vector<std::array<QString, kStatusColumns.size()>> rows_;  // row i is port i + 1
};

}  // namespace kelthar
