/*
 * Paints the three folder images in code and keeps them for the whole run; the icon functions wrap
 * the kept pixmaps. The first call needs a running GUI application, because it creates pixmaps.
 */
#include "ui/tag_images.h"

#include <array>

#include <QPainter>
#include <QPainterPath>

namespace ui {
namespace {

QPixmap Draw(TagImage image) {
    QPixmap pixmap(18, 16);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool grey = image == TagImage::GreyFolder;
    const QColor body = grey ? QColor(176, 176, 176) : QColor(240, 200, 60);
    const QColor edge = grey ? QColor(110, 110, 110) : QColor(170, 120, 20);
    p.setPen(QPen(edge, 1));
    // The tab, then the body; the open folder shows its front leaning over.
    p.setBrush(body.darker(110));
    // The half-pixel coordinates keep the one-pixel outline sharp: a line centred on 1.5 covers
    // exactly the pixel from 1 to 2, where one on a whole number would be smeared over two by
    // antialiasing.
    p.drawRect(QRectF(1.5, 2.5, 6, 3));
    p.drawRect(QRectF(1.5, 4.5, 14, 10));
    if (image == TagImage::OpenFolder) {
        QPainterPath front;
        front.moveTo(1.5, 14.5);
        front.lineTo(4.5, 7.5);
        front.lineTo(17.0, 7.5);
        front.lineTo(14.5, 14.5);
        front.closeSubpath();
        p.setBrush(body.lighter(115));
        p.drawPath(front);
    }
    return pixmap;
}

} // namespace

QPixmap TagImagePixmap(TagImage image) {
    // Kept until the process ends: a pixmap must not outlive the application.
    static const auto* images = new std::array<QPixmap, 3>{Draw(TagImage::ClosedFolder), Draw(TagImage::OpenFolder),
                                                           Draw(TagImage::GreyFolder)};
    // The enum value is the array index, so the order of the Draw calls must match TagImage.
    return (*images)[static_cast<size_t>(image)];
}

QIcon TreeFolderIcon() {
    QIcon icon(TagImagePixmap(TagImage::ClosedFolder));
    // Item views ask for the Selected mode when they paint a selected node.
    icon.addPixmap(TagImagePixmap(TagImage::OpenFolder), QIcon::Selected);
    return icon;
}

QIcon FolderRowIcon() { return QIcon(TagImagePixmap(TagImage::ClosedFolder)); }
QIcon TagRowIcon() { return QIcon(TagImagePixmap(TagImage::GreyFolder)); }

} // namespace ui
