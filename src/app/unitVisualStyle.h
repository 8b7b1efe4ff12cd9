#pragma once

#include <QIcon>
#include <QString>

class QApplication;

// The program's visual style, carried in its resources.
inline const QString DefaultVisualStyleName = QStringLiteral("BR Cyan Dusk");

// Applies the named style to the application. A style that cannot be found or
// read is reported as a warning and the default look stays; the answer says
// whether the style was applied.
bool ApplyVisualStyle(QApplication &application, const QString &styleName = DefaultVisualStyleName);

// The style sheet text of a named style; empty when there is none.
QString VisualStyleSheet(const QString &styleName);

// Makes the application's resources (style sheets, glyphs) readable; once
// is enough, more calls do nothing.
void InitAppResources();

// The program's icon, drawn in the style's colours.
QIcon ProgramIcon();
