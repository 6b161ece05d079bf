// One plain sentence for every treatment of the catalogue and every column of the job table,
// shown as tooltips where they are chosen or shown.
#pragma once

#include <QString>

#include <cstdint>

namespace phonarium::gui {

// The tooltip of a catalogue row by its code ("PA1", "SQ", ...); empty for an unknown code.
QString TreatmentTooltip(const char* code);
// The tooltip of a job-table column (JobTableModel::Column).
QString ColumnTooltip(int column);

}  // namespace phonarium::gui
