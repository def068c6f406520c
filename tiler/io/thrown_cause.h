// What an exception caught away from the run's own thread says.
#pragma once

#include <exception>
#include <string>

struct ThrownCause {
    bool out_of_memory = false;  // std::bad_alloc, or OpenCV's failed allocation
    std::string text;            // what() on one line; for a type of its own, a phrase saying so
};

// The cause of `thrown` (not null). Never throws: when even the text cannot
// be made, it is left empty.
ThrownCause thrown_cause(const std::exception_ptr& thrown) noexcept;

// Whether `thrown` (not null) is memory running out.
bool out_of_memory(const std::exception_ptr& thrown) noexcept;
