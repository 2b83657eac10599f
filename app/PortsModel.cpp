/*
 * Keeps the text of every table cell and serves it to a Qt view. The constructor fills the rows
 * from a default snapshot, so the table has its full size before any status arrives. After that
 * refresh() rebuilds each row's text, stores what differs and signals those cells, which the view
 * reads back through data().
 */
#include "app/PortsModel.h"

namespace kelthar {

namespace {

std::array<QString, kStatusColumns.size()> rowOf(const StatusSnapshot& status, int port) {
    const StatusCells cells = statusCells(port, status.port(port));
    std::array<QString, kStatusColumns.size()> row;
    for (std::size_t i = 0; i < cells.size(); ++i) row[i] = QString::fromStdString(cells[i]);
    return row;
}

}  // namespace

PortsModel::PortsModel(QObject* parent) : QAbstractTableModel(parent) {
    const StatusSnapshot idle;
    rows_.reserve(passthrough::kPorts);
    for (int p = 1; p <= passthrough::kPorts; ++p) rows_.push_back(rowOf(idle, p));
}

int PortsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and the cells of a flat table have no rows beneath them.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PortsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kStatusColumns.size());
}

QVariant PortsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto column = static_cast<std::size_t>(index.column());
    if (role == Qt::DisplayRole) return rows_[static_cast<std::size_t>(index.row())][column];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (kStatusColumns[column].right ? Qt::AlignRight : Qt::AlignLeft));
    return {};
}

QVariant PortsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    const std::string_view header = kStatusColumns[static_cast<std::size_t>(section)].header;
    // The size goes along because a string_view need not end in a null.
    return QString::fromUtf8(header.data(), static_cast<qsizetype>(header.size()));
}

bool PortsModel::refresh(const StatusSnapshot& status) {
    // seen_ starts at 0, so a first snapshot of version 0 counts as shown and the constructor's
    // rows stay.
    if (status.version == seen_) return false;
    seen_ = status.version;
    bool changed = false;
    for (int p = 1; p <= passthrough::kPorts; ++p) {
        auto row = rowOf(status, p);
        auto& shown = rows_[static_cast<std::size_t>(p - 1)];
        // Cell by cell: the view repaints only the cells named, where a range would repaint it all.
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (row[c] == shown[c]) continue;
            // Stored before the signal: a directly connected view may call data() during the emit
            // and must find the new text.
            shown[c] = std::move(row[c]);
            changed = true;
            const QModelIndex cell = index(p - 1, static_cast<int>(c));
            emit dataChanged(cell, cell, {Qt::DisplayRole});
        }
    }
    return changed;
}

}  // namespace kelthar
