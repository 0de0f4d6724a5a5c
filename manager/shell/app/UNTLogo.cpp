/*
 * Paints both logo pictures from one emblem routine. Blank prepares a pixmap whose painter works
 * in logical units, and the drawing takes its measures from the side or height asked for, so the
 * picture scales as a whole.
 */
#include "UNTLogo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kDeep(0x0B, 0x4F, 0x6C);
const QColor kBright(0x1F, 0x9A, 0xA8);

QPixmap Blank(const QSize& size, qreal devicePixelRatio, const QColor& fill) {
    // A side of 96 at ratio 2 gives 192 real pixels; with the ratio set on the pixmap, the painter
    // still draws from 0 to 96.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(fill);
    return pixmap;
}

// The emblem in the square `area`.
void DrawEmblem(QPainter& painter, const QRectF& area) {
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(area.topLeft(), area.bottomRight());
    fill.setColorAt(0, kBright);
    fill.setColorAt(1, kDeep);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const qreal side = area.width();
    painter.drawRoundedRect(area, side * 0.18, side * 0.18);

    // Three lines come in from the left and meet in the junction, one leaves to the right.
    const QPointF junction(area.left() + side * 0.62, area.center().y());
    QPen line(Qt::white, side * 0.06, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(line);
    // Without this the gradient brush would also fill the area under each curve.
    painter.setBrush(Qt::NoBrush);
    for (const qreal height : {0.25, 0.5, 0.75}) {
        const QPointF start(area.left() + side * 0.14, area.top() + side * height);
        QPainterPath path(start);
        // The second control point lies at the junction's height, so each curve arrives level.
        // With a side of 100 the curves start at (14,25), (14,50) and (14,75) and meet at (62,50).
        path.cubicTo(QPointF(area.left() + side * 0.4, start.y()), QPointF(area.left() + side * 0.42, junction.y()),
                     junction);
        painter.drawPath(path);
    }
    painter.drawLine(junction, QPointF(area.right() - side * 0.12, junction.y()));
    painter.setBrush(Qt::white);
    // Drawn last, to cover the line ends at the junction.
    painter.drawEllipse(junction, side * 0.08, side * 0.08);
}

}  // namespace

QPixmap EmblemPixmap(int side, qreal devicePixelRatio) {
    QPixmap pixmap = Blank(QSize(side, side), devicePixelRatio, Qt::transparent);
    QPainter painter(&pixmap);
    DrawEmblem(painter, QRectF(0, 0, side, side));
    return pixmap;
}

QPixmap BannerPixmap(const QSize& size, qreal devicePixelRatio) {
    QPixmap pixmap = Blank(size, devicePixelRatio, Qt::white);
    QPainter painter(&pixmap);
    // For a height of 100 the emblem covers 20 to 80 both ways, and the text runs from 95 to 9
    // short of the right edge.
    const qreal side = size.height() * 0.6;
    const QRectF emblem(size.height() * 0.2, (size.height() - side) / 2, side, side);
    DrawEmblem(painter, emblem);

    const QRectF text(emblem.right() + side * 0.25, emblem.top(), size.width() - emblem.right() - side * 0.4, side);
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(static_cast<int>(side * 0.24));
    name.setBold(true);
    painter.setFont(name);
    painter.setPen(kDeep);
    // Both texts share one rectangle: this one sits at its top, the product line at its bottom.
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QStringLiteral("iVorn Flowline Junctura"));
    QFont product = name;
    product.setBold(false);
    product.setPixelSize(static_cast<int>(side * 0.15));
    painter.setFont(product);
    painter.setPen(QColor(0x55, 0x5F, 0x66));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, QStringLiteral("ORV Manager 2.3"));
    return pixmap;
}
