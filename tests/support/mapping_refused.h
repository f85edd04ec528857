// A zarn whose every mmap fiu refuses (ENODEV), as a file system without a
// shared mapping does: its marks then go by read and write, which a
// file-size limit or a failing pwrite can strike.
#pragma once

#ifdef ZARN_ASAN_RUNTIME
// fiu-run sets LD_PRELOAD to its own libraries; a sanitized zarn needs its
// runtime first, and fiu's preload leaks a string when a point fires.
#define ZARN_SANITIZER_FIRST \
  "LD_PRELOAD=\"" ZARN_ASAN_RUNTIME " $LD_PRELOAD\" ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
#else
#define ZARN_SANITIZER_FIRST ""
#endif

/// Shell words that run `command` and the words after them ("$@") so.
#define ZARN_MAPPING_REFUSED(command)                                                               \
  "exec /usr/bin/fiu-run -x -f '' -c 'enable name=posix/mm/mmap,failinfo=19' /bin/sh -c '" \
  ZARN_SANITIZER_FIRST "exec " command " \"$@\"' sh"
