// Starting Selvane for a run with box selection, and waiting for it.
#pragma once

#include <ostream>
#include <string>

// Why Selvane's window could not be shown, from the environment Selvane
// would start with: "" when a display may be reachable, else one phrase,
// e.g. "QT_QPA_PLATFORM is offscreen". Qt's offscreen and minimal platforms
// show no window, so Selvane would wait forever for it to be closed; with
// no platform set, DISPLAY or WAYLAND_DISPLAY must name a display server.
std::string selector_display_problem();

// Runs Selvane on `picture` and waits until its window is closed; with
// `cells` above 0 (the run's --cells) Selvane shows and saves the grid of
// that many cells on the longer side, the grid this run tiles. When no
// display is reachable Selvane is not started. Whatever happens (no
// display, not found, not started, ended abnormally) is one warning on
// `warnings`, and the run goes on with flag.txt as it stands. `out` gets
// everything printed so far flushed before the window's own output.
void run_selector(const std::string& picture, int cells, std::ostream& out,
                  std::ostream& warnings);
