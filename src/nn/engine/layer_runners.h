// The layer runners of the CPU network engine: each prepares the kernel arguments for one,
// two or three consecutive layer records and checks that the records fit the tensors it is
// handed (kind of record, input dimensions, how the records of a block chain together), so a
// network file that does not match its network's topology ends in a failed check, never in
// a kernel reading past a tensor.
//
// Activations: 0 linear with bias, 1 leaky ReLU with slope 0.2, 2 ELU with factor 0.2,
// 3 tanh clamped beyond |50|. Runner outputs are sized by their record and overwritten whole.
// Records with a developer reference first print "conv <index>, maxd = <largest difference>"
// comparing their input with it.
#pragma once

#include "nn/engine/layer_record.h"
#include "nn/engine/tensor.h"

#include <initializer_list>

namespace korvilan {

// One convolution record (fast_conv) from in to out.
void runConvolution(const LayerRecord& record, const Tensor& in, Tensor& out, int activation);

// One deformable record (fast_dconv) sampling in at the offsets of the preceding offset
// convolution: planar, or pixel-blocked (ofs_reorder) when pixelBlocked.
void runDeformableConvolution(const LayerRecord& record, const Tensor& in, const Tensor& offsets,
                              Tensor& out, int activation, bool pixelBlocked);

// The block on records first .. first + 2: offset convolution (linear), deformable
// convolution (leaky ReLU) and convolution (leaky ReLU). The result ends in b; a holds the
// deformable output afterwards and s the offsets. Offsets are pixel-blocked when the offset
// convolution has a square kernel of at least 2 x 2 and more than 31 input channels.
void runDeformableBlock(const LayerList& net, uint64_t first, Tensor& a, Tensor& s, Tensor& b);

// The stage on records first, first + 1: offset convolution and deformable convolution with
// the given activation, from a to b. Every offset group is laid out, as in the block.
void runDeformableStage(const LayerList& net, uint64_t first, Tensor& a, Tensor& s, Tensor& b,
                        int activation);

// The consumer's input from in: every plane with a one-pixel border by mode (kBorderWrap or
// kBorderReplicate), so that in must be the consumer's input less the border.
void padForRecord(const LayerRecord& consumer, const Tensor& in, Tensor& out, int mode);

// The consumer's input: each of `upsampled` doubled (2x nearest neighbour), then `skip`,
// joined by channel, every plane with a one-pixel border by mode. The upsampled tensors are
// half the skip's size; the channel counts add up to the consumer's.
void joinUpsampled(const LayerRecord& consumer, std::initializer_list<const Tensor*> upsampled,
                   const Tensor& skip, Tensor& dst, int mode);
// joinUpsampled with one decoder tensor.
void upsampleConcat(const LayerRecord& consumer, const Tensor& decoder, Tensor& dst,
                    const Tensor& skip, int mode);

// The way back up of the encoder-decoder networks: for skips[count - 1] down to skips[0], the
// running result b joined with that skip (upsampleConcat, by mode) for the next block, the
// skip freed, and the block run; block i starts at record first + 3i. The result ends in b.
void runDecoder(const LayerList& net, uint64_t first, Tensor* skips, int count, Tensor& a, Tensor& s,
                Tensor& b, int mode);

// One dense record: out (cout x 1 x 1) = weights * in + bias, in holding exactly the
// record's in_w*in_h*cin inputs. 8-bit codes run through gemva, 16-bit ones in double.
void runFullyConnected(const LayerRecord& record, const Tensor& in, Tensor& out);

}  // namespace korvilan
