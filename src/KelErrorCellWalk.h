// SPDX-License-Identifier: Apache-2.0
// Walks the error cells of a monitor, in the order they were added.
#pragma once

#include "KelAdpServices.h"
#include "KelRef.h"

// Calls visit(cell) for each cell of `monitor`; the cell is borrowed for the call. A null
// monitor, a failing or missing iterator, or a failing first step reads no cell; after that only
// the end of the cells (a null cell) ends the walk.
template <class Visit>
void KelForEachErrorCell(KelIAdpErrorMonitor* monitor, Visit&& visit) {
    if (!monitor) return;
    KelRef<KelIAdpErrorCellIterator> cells;
    if (monitor->GetErrorCellIterator(cells.Receive(), 0) < 0 || !cells) return;
    KelRef<KelIAdpErrorCell> cell;
    if (cells->Next(cell.Receive()) < 0) return;
    while (cell) {
        visit(cell.Get());
        cells->Next(cell.Receive());
    }
}
