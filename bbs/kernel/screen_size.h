// A caller's screen size as the user table keeps it for the doors (the chat
// wraps its lines at the width word of each caller's UserRecord). Two ways
// set it, each with its own bounds: what the caller's client reports, taken
// as well as it can be, and what a door asks for, refused when it does not fit.
#pragma once
#include "protocol/words.h"

namespace bbs {

// The width when the client does not say (a node's record starts with it).
inline constexpr word kDefaultScreenWidth = 80;
// The widest and the highest screen the host keeps; a client that reports
// more is taken at these.
inline constexpr word kMaxScreenWidth = 255;
inline constexpr word kMaxScreenHeight = 255;
// The narrowest screen a door may set (its request takes 20 to 255, as
// docs/door-authors.md lists). A client is believed down to one column: it reports
// the screen the caller has, where a door only asks for one.
inline constexpr word kNarrowestDoorScreen = 20;

// The width a client reported (0: it does not know), as the table keeps it:
// from 1 to kMaxScreenWidth.
constexpr word reportedwidth(int columns)
{
    if (columns <= 0) return kDefaultScreenWidth;
    return columns > kMaxScreenWidth ? kMaxScreenWidth : static_cast<word>(columns);
}

// The height a client reported, 0 (not known) when it gives none.
constexpr word reportedheight(int rows)
{
    if (rows <= 0) return 0;
    return rows > kMaxScreenHeight ? kMaxScreenHeight : static_cast<word>(rows);
}

// Whether a door may set the width to `columns`.
constexpr bool doorwidthfits(word columns) { return columns >= kNarrowestDoorScreen && columns <= kMaxScreenWidth; }

// The width the host wraps its own texts at: the table's, or the default
// where it holds none.
constexpr int wrapwidth(word tablewidth) { return tablewidth > 0 ? tablewidth : kDefaultScreenWidth; }

}  // namespace bbs
