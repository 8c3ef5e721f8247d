#pragma once
// The welcome tour's three preview clips, drawn frame by frame offscreen with the real
// notch and menu-bar views on a manual clock, over a plain mock desktop.

#include <QImage>

#include <functional>

namespace qv::tourclips {

// Takes one finished frame; false stops the clip.
using FrameSink = std::function<bool(const QImage& frame)>;

// Each gives its clip's frames in order (kFrameWidth x kFrameHeight, opaque) and returns
// false when the sink stopped it.
bool renderDictationClip(const FrameSink& sink);
bool renderContinuousClip(const FrameSink& sink);
bool renderMenuBarClip(const FrameSink& sink);

}  // namespace qv::tourclips
