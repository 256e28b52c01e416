// Conventions of the platform that shape a run's outcome. The values come from
// the build (CMake sets them once per platform).
#pragma once

#if !defined(CORVALEN_EXIT_STATUS_MAX) || !defined(CORVALEN_GUARD_EXPANDED_ARGS)
#error "the build must define CORVALEN_EXIT_STATUS_MAX and CORVALEN_GUARD_EXPANDED_ARGS"
#endif

// Largest exit status the platform passes on whole; a larger file count is
// reported as this value so that a big run never reads as 0.
constexpr int EXIT_STATUS_MAX = CORVALEN_EXIT_STATUS_MAX;

// Whether the shell expands wildcards before the tool sees them. Then an
// argument after the first that names an existing entry is most likely part of
// an unquoted specification, and the run stops before touching anything.
constexpr bool GUARD_EXPANDED_ARGS = CORVALEN_GUARD_EXPANDED_ARGS != 0;
