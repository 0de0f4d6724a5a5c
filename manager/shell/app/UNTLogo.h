// The manager's logo, drawn here rather than read from a file: an emblem of flow lines meeting in a
// junction, alone for the login window, beside the product's name for the connecting splash.
//
//   label->setPixmap(EmblemPixmap(96, label->devicePixelRatioF()));
//
// Both are drawn at the device pixel ratio given, so that they stay sharp on scaled screens, and use
// colours of their own: the splash is white whatever the palette.
#pragma once

#include <QPixmap>
#include <QSize>

QPixmap EmblemPixmap(int side, qreal devicePixelRatio);
QPixmap BannerPixmap(const QSize& size, qreal devicePixelRatio);
