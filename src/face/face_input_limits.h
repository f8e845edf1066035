// Bounds that no real face reaches. Beyond them a detector, a landmark network or a model's
// configuration is broken or hostile, and the memory for a photo's border or a stage's input
// would grow with the square of the distance: such input fails a check instead.
#pragma once

namespace korvilan {

// The border added around a photo so that a face square or crop may leave it: at most this
// many of the photo's larger sides on each side, so the bordered photo spans at most three
// of them across.
constexpr int kMaxBorderInPhotoSides = 1;

// The side of the photo region a landmark-aligned crop covers: at most this many of the
// photo's larger sides (a face as wide as the photo, framed as the head crops frame it,
// covers about 3.3).
constexpr int kMaxCropInPhotoSides = 8;

// The input side of a landmark stage, in pixels.
constexpr int kMaxStageResolution = 2048;

}  // namespace korvilan
