/*
 * Refines 68 landmark points held in a rectangle's own frame by adding up regression-tree leaves,
 * then maps them to image pixels. A single run goes through start_shape, refine, remember and
 * to_detection in that order, because remember overwrites the last_shape and last_rect that
 * start_shape reads. The multi-run call refines jittered rectangles in parallel and averages their
 * points without touching that state. Both ways meet in predict_rf, which works on the calling
 * task's slice of runs. _detect_lm performs the single-run steps for many runs and guards only the
 * two that touch the tracking state.
 */
#include "face/alignment/shape_predictor.h"

#include "face/alignment/feature_pixels.h"
#include "foundation/check.h"
#include "foundation/task_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace dlib {

namespace {

// One x and one y per landmark, so a leaf holds 2 * 68 = 136 values and leaf 2 begins at value
// 272.
constexpr long kLeafStride = 2 * shape_predictor_parts;

// The leaf a tree's walk over the feature values ends in; a NaN difference goes right.
unsigned long leafOf(const impl::regression_tree& tree, const std::vector<float>& features) {
    // Nodes 0 to splits - 1 are splits and higher numbers are leaves, so the walk stops at the
    // first number past the splits. With 3 splits, going right from node 0 gives 2, then left
    // gives 5, which is leaf 5 - 3 = 2.
    const unsigned long splits = tree.splits.size();
    unsigned long node = 0;
    while (node < splits) {
        const impl::split_feature& s = tree.splits[node];
        node = features[s.idx1] - features[s.idx2] > s.thresh ? 2 * node + 1 : 2 * node + 2;
    }
    return node - splits;
}

// shape[m] += value[m] * scale, one leaf of 136 values: a plain loop the compiler vectorises.
void addLeaf(const impl::regression_tree& tree, unsigned long leaf, float* shape) {
    const int8_t* values = tree.leaf_values.data() + leaf * kLeafStride;
    // The scale turns the 8-bit values back into shape offsets: a value of -50 with a scale of
    // 0.01 moves its coordinate by -0.5.
    const float scale = tree.leaf_scales[leaf];
    for (long m = 0; m < kLeafStride; ++m) shape[m] += static_cast<float>(values[m]) * scale;
}

// dlib's rounding of a point (floor(v + 0.5)), refusing coordinates the 64-bit type cannot hold.
point roundedPoint(const dlib::vector<double, 2>& p) {
    const double x = std::floor(p.x() + 0.5), y = std::floor(p.y() + 0.5);
    // Just under 2^63, about 9.22e18, since casting a double outside the integer's range is
    // undefined. NaN compares false and fails the check too.
    constexpr double kLimit = 9.2e18;
    CHECK(std::abs(x) < kLimit && std::abs(y) < kLimit)
        << "a landmark lies beyond the integer range: (" << p.x() << ", " << p.y() << ")";
    return point(static_cast<long>(x), static_cast<long>(y));
}

// Runs [first, last) of task `task` among `tasks`: all runs for one task, else its share.
std::pair<int, int> sliceOf(int task, int tasks, int runs) {
    // A single task must get every run whatever its id, because the caller may itself be inside a
    // task with a nonzero id.
    if (tasks == 1) return {0, runs};
    if (task < 0) task = 0;
    if (task >= tasks) return {runs, runs};
    // Neighbouring slices share a bound, so no run is skipped or done twice. 16 runs on 5 tasks
    // split at 0, 3, 6, 9, 12 and 16. With more tasks than runs some slices are empty.
    const int64_t first = int64_t(task) * runs / tasks, last = int64_t(task + 1) * runs / tasks;
    return {static_cast<int>(first), static_cast<int>(last)};
}

}  // namespace

shape_predictor::shape_predictor() = default;
shape_predictor::~shape_predictor() = default;

// Run 0 keeps the rectangle, and run 5 (1 + 4) widens it by 12 pixels on the left and on the
// right. Runs 0 to 15 cover each combination of edges once.
rectangle jittered_rect(const rectangle& rect, int run) {
    const auto moved = [](long edge, float by) { return static_cast<long>(static_cast<float>(edge) + by); };
    rectangle r = rect;
    if (run & 1) r.left() = moved(rect.left(), -12.f);
    if (run & 2) r.top() = moved(rect.top(), -12.f);
    if (run & 4) r.right() = moved(rect.right(), 12.f);
    if (run & 8) r.bottom() = moved(rect.bottom(), 12.f);
    return r;
}

matrix<float, 0, 1> shape_predictor::start_shape(const rectangle& rect, bool track) const {
    matrix<float, 0, 1> shape = initial_shape;
    // A state left by a run before the model was read has no points to carry over.
    if (!track || last_rect.right() == -1 || last_shape.size() != initial_shape.size()) return shape;
    // last_shape is relative to last_rect, so its points go through image pixels into the new
    // frame. If the rectangle moves right, the start moves left within it and stays on the same
    // pixels.
    const point_transform_affine fromLast = impl::unnormalizing_tform(last_rect);
    const point_transform_affine toRect = impl::normalizing_tform(rect);
    for (unsigned long k = 0; k < num_parts(); ++k) {
        const dlib::vector<double, 2> p = toRect(fromLast(impl::location(last_shape, k)));
        shape(2 * k) = static_cast<float>(p.x());
        shape(2 * k + 1) = static_cast<float>(p.y());
    }
    return shape;
}

void shape_predictor::refine(const array2d<unsigned char>& image, const rectangle& rect,
                             matrix<float, 0, 1>& shape) const {
    rectangle rects[1] = {rect};
    // The shape is changed in place while the reference must stay at the initial layout, so the
    // two need separate storage.
    matrix<float, 0, 1> reference = initial_shape;
    // One run, one task: the slice is that run, on this thread.
    predict_rf(&image, rects, &shape, &reference, 1, 1);
}

// Keeps only the average shift from the initial shape, not the refined outline. If the mean x goes
// from 0.50 to 0.53, every initial x is stored 0.03 higher.
void shape_predictor::remember(const rectangle& rect, const matrix<float, 0, 1>& shape) {
    const unsigned long parts = num_parts();
    float currentX = 0, currentY = 0, initialX = 0, initialY = 0;
    for (unsigned long k = 0; k < parts; ++k) {
        currentX += shape(2 * k);
        currentY += shape(2 * k + 1);
        initialX += initial_shape(2 * k);
        initialY += initial_shape(2 * k + 1);
    }
    // Without a model this is 0 and the shifts become NaN, but the loop below then has no element
    // to add them to.
    const float count = static_cast<float>(parts);
    const float dx = (currentX - initialX) / count, dy = (currentY - initialY) / count;
    last_shape = initial_shape;
    for (unsigned long k = 0; k < parts; ++k) {
        last_shape(2 * k) += dx;
        last_shape(2 * k + 1) += dy;
    }
    // Must be stored together with last_shape, which means nothing in another rectangle's frame.
    last_rect = rect;
}

full_object_detection shape_predictor::to_detection(const rectangle& rect, const matrix<float, 0, 1>& shape) const {
    const point_transform_affine toImage = impl::unnormalizing_tform(rect);
    std::vector<point> parts(shape.size() / 2);
    for (unsigned long k = 0; k < parts.size(); ++k) parts[k] = roundedPoint(toImage(impl::location(shape, k)));
    return full_object_detection(rect, parts);
}

full_object_detection shape_predictor::operator()(const array2d<unsigned char>& image, const rectangle& rect,
                                                  bool track) {
    matrix<float, 0, 1> shape = start_shape(rect, track);
    refine(image, rect, shape);
    remember(rect, shape);
    return to_detection(rect, shape);
}

full_object_detection shape_predictor::operator()(const array2d<unsigned char>& image, int runs,
                                                  const rectangle& rect) const {
    CHECK(runs >= 1 && runs <= shape_predictor_max_runs) << "the multi-run mode takes 1 to 16 runs, not " << runs;
    // Inside a running task the work stays in one slice. Otherwise there is one task per thread,
    // and at least one.
    const int tasks = get_num_tasks() <= 0 ? static_cast<int>(std::max<uint64_t>(NUM_THREADS, 1)) : 1;
    rectangle rects[shape_predictor_max_runs];
    matrix<float, 0, 1> shapes[shape_predictor_max_runs];
    for (int k = 0; k < runs; ++k) {
        rects[k] = jittered_rect(rect, k);
        shapes[k] = initial_shape;
    }
    matrix<float, 0, 1> reference = initial_shape;
    predict_rf_args args{this, &image, rects, shapes, &reference, runs, tasks};
    // The tasks write to disjoint entries of shapes, so they need no lock. The record and arrays
    // live in this stack frame and are read below, so the call has to return after the last task
    // is done.
    do_parallel(_predict_rf, &args, static_cast<size_t>(tasks), 0);

    point_transform_affine toImage[shape_predictor_max_runs];
    // Each shape is relative to its own jittered rectangle, so the points can be averaged only
    // after each has gone through its own transform.
    for (int r = 0; r < runs; ++r) toImage[r] = impl::unnormalizing_tform(rects[r]);
    const float share = 1.0f / static_cast<float>(runs);
    std::vector<point> parts(num_parts());
    for (unsigned long k = 0; k < parts.size(); ++k) {
        dlib::vector<double, 2> sum(0, 0);
        for (int r = 0; r < runs; ++r) sum += toImage[r](impl::location(shapes[r], k));
        // Rounding comes once, after averaging: 10.4, 10.4 and 10.9 average to 10.57 and give 11,
        // while rounding them first would give 10.
        parts[k] = roundedPoint(dlib::vector<double, 2>(sum.x() * share, sum.y() * share));
    }
    return full_object_detection(rect, parts);
}

void shape_predictor::predict_rf(const array2d<unsigned char>* image, rectangle* rects, matrix<float, 0, 1>* shapes,
                                 matrix<float, 0, 1>* reference, int runs, int tasks) const {
    CHECK(runs >= 0 && runs <= shape_predictor_max_runs) << "predict_rf takes 0 to 16 runs, not " << runs;
    CHECK(tasks >= 1) << "predict_rf needs a task count of at least 1, not " << tasks;
    const auto [first, last] = sliceOf(get_task_id(), tasks, runs);
    // An empty slice or a predictor without a model leaves the shapes as they came in.
    if (first >= last || forests.empty()) return;
    CHECK(reference->size() == initial_shape.size()) << "the reference must be the model's initial shape";
    for (int r = first; r < last; ++r)
        CHECK(shapes[r].size() == initial_shape.size()) << "run " << r << " holds a shape of the wrong size";

    std::vector<float> features[shape_predictor_max_runs];
    // Cascades must run in order, since each samples its pixels around the shape the one before it
    // left. Within a cascade the features stay fixed while the trees move the shape, so every tree
    // sees the same values.
    for (unsigned long c = 0; c < forests.size(); ++c) {
        for (int r = first; r < last; ++r)
            impl::extract_feature_pixel_values(*image, rects[r], shapes[r], *reference, anchor_idx[c], deltas[c],
                                               features[r]);
        for (const impl::regression_tree& tree : forests[c])
            for (int r = first; r < last; ++r) addLeaf(tree, leafOf(tree, features[r]), &shapes[r](0));
    }
}

void _predict_rf(void* args) {
    const predict_rf_args& a = *static_cast<const predict_rf_args*>(args);
    a.predictor->predict_rf(a.image, a.rects, a.shapes, a.reference, a.runs, a.tasks);
}

}  // namespace dlib

void _detect_lm(void* args) {
    const detect_lm_args& a = *static_cast<const detect_lm_args*>(args);
    dlib::shape_predictor& predictor = *a.predictor;
    CHECK(a.tasks >= 1 && a.runs >= 0) << "_detect_lm needs at least one task and no negative run count";
    CHECK(a.points >= 0 && static_cast<unsigned long>(a.points) <= predictor.num_parts())
        << "_detect_lm writes 0 to " << predictor.num_parts() << " points, not " << a.points;
    // Runs of other tasks read and write the same tracking state.
    static std::mutex trackingState;
    // The mutex is static, so it also orders calls on different predictors. A lone task skips it.
    const bool shared = a.tasks > 1;
    const auto [first, last] = dlib::sliceOf(get_task_id(), a.tasks, a.runs);
    for (int j = first; j < last; ++j) {
        std::vector<std::pair<float, float>>& list = a.lists[j];
        list.resize(static_cast<size_t>(a.points));
        const dlib::rectangle rect = dlib::jittered_rect(a.rect, j);
        // Local to the run, so refine, which only reads the model, can work outside the lock while
        // other tasks do the same.
        dlib::matrix<float, 0, 1> shape;
        {
            std::unique_lock<std::mutex> lock(trackingState, std::defer_lock);
            if (shared) lock.lock();
            shape = predictor.start_shape(rect, a.track);
        }
        predictor.refine(*a.image, rect, shape);
        {
            std::unique_lock<std::mutex> lock(trackingState, std::defer_lock);
            if (shared) lock.lock();
            // Stored even when track is false. With several tasks, the state the next run finds is
            // that of whichever run stored last.
            predictor.remember(rect, shape);
        }
        const dlib::full_object_detection found = predictor.to_detection(rect, shape);
        for (int k = 0; k < a.points; ++k)
            list[k] = {static_cast<float>(found.part(k).x()), static_cast<float>(found.part(k).y())};
    }
}
