#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// Renders one of the project's SVG pictures at a logical size, sharp on
// high-density screens too.
QPixmap renderPicture(const QString &resource, QSize size, qreal devicePixelRatio = 1.0);
QIcon pictureIcon(const QString &resource, QSize size);
