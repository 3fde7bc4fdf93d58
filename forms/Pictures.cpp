/*
 * Draws an SVG resource into a transparent pixmap, and builds icons from one pixmap for ratio 1
 * and one for ratio 2.
 */
#include "forms/Pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

QPixmap renderPicture(const QString &resource, QSize size, qreal devicePixelRatio)
{
    // A 16 x 16 size at ratio 2 gives 32 x 32 pixels, still drawn as 16 x 16 units.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QIcon pictureIcon(const QString &resource, QSize size)
{
    QIcon icon;
    icon.addPixmap(renderPicture(resource, size, 1.0));
    icon.addPixmap(renderPicture(resource, size, 2.0));
    return icon;
}
