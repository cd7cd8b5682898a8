/* Velk: the public engine API, callable from C. Include this one header. */
#ifndef VELK_VELK_H
#define VELK_VELK_H

#include "velk/convert.h"
#include "velk/display.h"
#include "velk/movie.h"
#include "velk/playback.h"
#include "velk/pull_sound.h"
#include "velk/sound.h"
#include "velk/stats.h"
#include "velk/version.h"

#endif
