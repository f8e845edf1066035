// Greedy face clustering: neighbouring clusters merge, closest centres first. Superseded queue
// entries stay queued and are recognised when popped (empty cluster or a distance that no
// longer matches exactly), so each merge costs one push per neighbour.
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_geometry.h"
#include "foundation/cancel.h"
#include "foundation/check.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <tuple>

namespace korvilan {
namespace {

// A cluster starts as a single face. Empty `faces` mark a cluster that was merged away; its slot
// stays, so that indices in neighbour lists and queue entries keep their meaning.
struct Cluster {
    std::vector<size_t> neighbours;
    std::vector<size_t> faces;
    cv::Point3_<float> centre;
};

struct QueueEntry {
    float distance;
    size_t first, second;
    // std::greater uses this to turn the queue into a min-heap. Equal distances are ordered by
    // index, which makes the result repeatable: (0.5, 2, 7) is popped before (0.5, 3, 4).
    bool operator>(const QueueEntry& o) const {
        return std::tie(distance, first, second) > std::tie(o.distance, o.first, o.second);
    }
};

// Differences in float, squares and sum in double (dz^2 + (dy^2 + dx^2)), rounded to float.
// Stored and recomputed distances are compared exactly, so both come from here.
float centreDistance(const cv::Point3_<float>& a, const cv::Point3_<float>& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    const double sx = double(dx) * dx, sy = double(dy) * dy, sz = double(dz) * dz;
    return float(std::sqrt(sz + (sy + sx)));
}

// Folds g into f, which takes over its faces and neighbours. The two must differ and be
// neighbours, because f's list gives up one entry for g.
void mergeInto(std::vector<Cluster>& clusters, size_t f, size_t g) {
    Cluster& cf = clusters[f];
    Cluster& cg = clusters[g];
    // The new centre is the plain midpoint, not weighted by face counts: 0 and 2 give 1, and a
    // merge with 5 then gives 3, not the mean 7/3.
    cf.centre = cv::Point3_<float>((cf.centre.x + cg.centre.x) * 0.5f, (cf.centre.y + cg.centre.y) * 0.5f,
                                   (cf.centre.z + cg.centre.z) * 0.5f);
    cf.faces.insert(cf.faces.end(), cg.faces.begin(), cg.faces.end());
    cg.faces.clear();
    cg.faces.shrink_to_fit();

    std::vector<size_t>& nf = cf.neighbours;
    if (!nf.empty()) {
        // The loop stops short of the last entry. If g was not met before it, g is taken to be the
        // last one, and the pop removes it.
        for (size_t k = 0; k + 1 < nf.size(); ++k) {
            if (nf[k] == g) {
                nf[k] = nf.back();
                break;
            }
        }
        nf.pop_back();
    }
    const std::vector<size_t>& ng = cg.neighbours;
    // f must not become its own neighbour, so the last entry stands in where f is met, and the
    // loop itself leaves the last entry out.
    for (size_t k = 0; k + 1 < ng.size(); ++k) {
        const size_t s = ng[k] == f ? ng.back() : ng[k];
        if (std::find(nf.begin(), nf.end(), s) != nf.end()) continue;
        nf.push_back(s);
        std::vector<size_t>& ns = clusters[s].neighbours;
        for (size_t p = 0; p < ns.size(); ++p) {
            if (ns[p] == f) {
                ns[p] = ns.back();
                ns.pop_back();
            }
            // The entry swapped in from the end may itself be g, so the position is tested again
            // unless the pop removed it.
            if (p < ns.size() && ns[p] == g) ns[p] = f;
        }
    }
    std::vector<size_t>().swap(cg.neighbours);
}

}  // namespace

void Mesh::facesClusterization(std::vector<size_t>& clusterOfFace, size_t clustersCount) {
    throwIfCancelRequested();
    LOG(INFO) << "Clusterization mesh...";
    if (neighboringFaces.size() != faces.size()) findEdgesFast(true);

    std::vector<cv::Point3_<float>> centres;
    computeFaceCenters(*this, centres);
    const size_t faceCount = faces.size();
    std::vector<Cluster> clusters(faceCount);
    for (size_t i = 0; i < faceCount; ++i) {
        for (size_t n : neighboringFaces[i]) CHECK_LT(n, faceCount) << "neighbour of face " << i;
        clusters[i].neighbours = neighboringFaces[i];
        clusters[i].faces.assign(1, i);
        clusters[i].centre = centres[i];
    }
    std::priority_queue<QueueEntry, std::vector<QueueEntry>, std::greater<QueueEntry>> queue;
    for (size_t i = 0; i < faceCount; ++i) {
        for (size_t n : neighboringFaces[i]) {
            // Adjacency is listed from both sides; i < n queues the pair from one of them.
            if (i < n) queue.push({centreDistance(centres[i], centres[n]), i, n});
        }
    }
    size_t remaining = faceCount;
    // Merging also ends when no neighbours are left to join, so a mesh of three separate parts
    // never goes below three clusters.
    while (remaining > clustersCount && !queue.empty()) {
        const QueueEntry entry = queue.top();
        queue.pop();
        const size_t f = entry.first, g = entry.second;
        if (f == g) {
            LOG(WARNING) << f;
            continue;
        }
        if (clusters[f].faces.empty() || clusters[g].faces.empty()) continue;
        // A centre has moved since this entry was pushed. The push after that merge queued the
        // pair again with its new distance.
        if (entry.distance != centreDistance(clusters[f].centre, clusters[g].centre)) continue;
        mergeInto(clusters, f, g);
        for (size_t s : clusters[f].neighbours) queue.push({centreDistance(clusters[f].centre, clusters[s].centre), f, s});
        --remaining;
    }

    clusterOfFace.assign(faceCount, std::numeric_limits<size_t>::max());
    // Surviving clusters are numbered from 0 without gaps, in slot order. A face sits in exactly
    // one cluster, so each one receives a number.
    size_t next = 0;
    for (const Cluster& cluster : clusters) {
        if (cluster.faces.empty()) continue;
        for (size_t face : cluster.faces) clusterOfFace[face] = next;
        ++next;
    }
    LOG(INFO) << "done.";
    throwIfCancelRequested();
}

}  // namespace korvilan
