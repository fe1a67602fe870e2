#pragma once

// The program's own pictures, drawn as SVG in the Qt resources and rendered at the
// pixel size asked for, so they stay sharp at any screen scale.

#include <QByteArray>
#include <QIcon>
#include <QString>
#include <string>

namespace gui::pictures {

// The SVG of a picture control's image key (controls::Image::Resource()), with the
// words drawn in it in the window's language.
QByteArray ImageSvg(const std::string& resourceKey);

QIcon ProgramIcon();
// The tray's image by its index: the two 16 by 16 icons of the image list, and the
// program's own icon for any index outside it (the index before the first enumeration).
QIcon TrayIcon(int imageIndex);
QIcon AddHostGlyph();
QIcon RemoveHostGlyph();
QIcon CancelGlyph();

}  // namespace gui::pictures
