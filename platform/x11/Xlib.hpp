#pragma once

// Xlib for every source of ours that speaks to the X server, in place of <X11/Xlib.h>.
//
// Xlib defines ordinary words as macros (None, Bool, Status, True, False, Success), and a macro
// rewrites every later use of its word in the translation unit: GoogleTest's `struct None`, or
// any enumerator or member named Status, no longer compiles once Xlib came first. Here the
// macros are taken back and the same names declared as a type or a constant, which obey scope:
// code written for Xlib reads as before, and a name declared in a namespace of its own hides
// them. Xlib's headers are guarded, so one included later, directly or through an extension's
// header, does not bring the macros back.

#include <X11/Xlib.h>

#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success

using Bool = int;
using Status = int;
inline constexpr long None = 0L; // the null resource or atom
inline constexpr int True = 1;
inline constexpr int False = 0;
inline constexpr int Success = 0;
