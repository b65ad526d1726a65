// The pictures of the icon resources that the utility shows (tabs, the sheet's buttons, dialogs, list
// entries), drawn in code at every size asked for.
#pragma once

#include <QIcon>
#include <optional>

namespace framework::qt {

// The drawn icon of a resource id; nothing for an id without a picture.
std::optional<QIcon> DrawnIcon(int id);

}  // namespace framework::qt
