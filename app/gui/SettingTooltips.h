// One plain sentence for every setting of the settings window, by store key.
#pragma once

#include <QString>

namespace phonarium::gui {

// The tooltip of the control of a setting ("ClipThreshold", ...); empty for an unknown key.
QString SettingTooltip(const QString& key);

}  // namespace phonarium::gui
