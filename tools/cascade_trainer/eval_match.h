// How the evaluation matches reported boxes to labelled faces, and which held-out photos are
// byte copies of training photos (the photo collection holds the same file under several numbers).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "norvale/qvl_types.h"
#include "tools/cascade_trainer/training_data.h"

namespace nce::trainer {

// The loose rule: the box holds both eyes and the mouth.
bool BoxHoldsFace(const QVL_RECT& box, const FaceLabel& face);

// For each box, whether it holds both eyes and the mouth of any of the faces: the boxes that are
// not are the detections on no labelled face.
MVector<uint8_t> BoxesOnFaces(const MVector<QVL_RECT>& boxes, const MVector<const FaceLabel*>& faces);

// The turn in degrees an orientation code (1..12, as the still detector reports it; the tracker's
// 1..4 are the same four) stands for, counted towards the head leaning to the image's left
// (90: head at the left); -1 for any other code.
int32_t OrientCodeDegrees(int32_t code);
// The face's roll in the same sense, from its eye line, in [0, 360).
double FaceRollDegrees(const FaceLabel& face);
// Whether the code's turn lies within `tolerance` degrees of the face's roll.
bool OrientationFits(int32_t code, const FaceLabel& face, double tolerance = 45.0);

// The strict rule: a box counts for a face when it holds both eyes and the mouth and its code fits
// the face's roll, and each box counts for at most one face. Pairs are taken greedily, nearest box
// centre to face centre first (ties: lower face, then lower box index). For each face, the index
// of its box or -1.
MVector<int32_t> AssignBoxesStrict(const MVector<QVL_RECT>& boxes, const MVector<int32_t>& codes,
                                   const MVector<const FaceLabel*>& faces);

// For each file, 1 when it is marked held out and a file not so marked has the same bytes (hashed,
// then compared byte by byte). Unreadable files have no copy; their paths go to *unreadable.
MVector<uint8_t> TrainingCopies(const MVector<std::string>& paths, const MVector<uint8_t>& heldOut, int32_t workers,
                                MVector<std::string>* unreadable);

// The photos (file names under imageDir, each marked held out or not) of one side of the split
// whose bytes are those of a photo of the other side.
std::set<std::string> CopiesAcrossSplit(const std::string& imageDir, const std::map<std::string, bool>& heldOut,
                                        bool heldSide, int32_t workers);

// The training photos of `labels` (file names under faceDir/images) whose bytes are those of a
// held-out photo: left out of training, they let no held-out face be learnt under another number.
std::set<std::string> TrainingCopiesOfHeldOut(const std::string& faceDir, const MVector<FaceLabel>& labels,
                                              int32_t workers);

}  // namespace nce::trainer
