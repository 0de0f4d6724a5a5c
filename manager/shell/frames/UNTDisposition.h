// The names under which a docked frame keeps its layout in the current user's FormDisposition key,
// all REG_DWORD: "<frame>.<splitter>" holds a splitter's position in pixels, "<prefix>.<grid>.<j>"
// the width of column j of a string grid. The prefix is the frame's name, except that the property
// frames, whatever hosts them, share one set of widths for types ("PropertyDefault") and one for
// instances ("PropertyOverride"), told apart by their captions.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

class TORVRegistry;

QString GridPrefix(const QString& frameCaption, const QString& frameName);
QString SplitterValueName(const QString& frameName, const QString& splitterName);
QString GridColumnValueName(const QString& prefix, const QString& gridName, int column);

// A stored layout value of the open key: a REG_DWORD that is not 0. A value of another type, or 0,
// counts as none, so that one bad value never keeps a frame from opening.
std::optional<int32_t> ReadLayoutValue(const TORVRegistry& registry, const QString& name);
