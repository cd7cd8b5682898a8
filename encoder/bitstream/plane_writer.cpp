/*
 * Turns one plane's block descriptions into its bitstream. Blocks are first split, row by row,
 * into value lists per bundle kind and bits that bypass the bundles; planning then decides which
 * row reads which batch of values, a counting pass gathers code statistics, trees are chosen from
 * them, and the rows are written and joined. The steps must run in that order: Start, BuildRows,
 * Plan, CountRows, ChooseTrees, WriteRows, Finish. The three row steps take ranges, and every row
 * must be covered before the next step. Row errors are stored and surface in Plan or Finish.
 */
#include "encoder/bitstream/plane_writer.h"

#include "encoder/bitstream/bundle_writer.h"
#include "encoder/bitstream/coefficient_writer.h"
#include "video/tables.h"

#include <bit>
#include <memory>
#include <vector>

namespace velk::bitstream {

namespace {

constexpr int Kinds = BundleKindCount;

/* What one block row takes from every bundle, and the bits its blocks read
 * straight from the stream. */
struct RowData {
    std::vector<uint8_t> Bytes[Kinds]; /* offsets as int8 bytes; DCs unused */
    std::vector<int16_t> Dcs[2];       /* intra, inter */
    BitWriter Direct;

    uint32_t Count(int kind) const {
        if (kind == int(BundleIntraBlockDCs)) return uint32_t(Dcs[0].size());
        if (kind == int(BundleInterBlockDCs)) return uint32_t(Dcs[1].size());
        return uint32_t(Bytes[kind].size());
    }
};

struct PlaneTrees {
    TreeCode Tree[Kinds]; /* the kinds that have one (not the DCs) */
    TreeCode High[16];
};

struct PlaneStats {
    TreeStats Tree[Kinds];
    TreeStats High[16];
};

bool AllSame(const std::vector<uint8_t> &v) {
    for (uint8_t x : v)
        if (x != v[0]) return false;
    return true;
}

} // namespace

// Holds the state that one step leaves for the next. Results are kept in one slot per row, so
// ranges of rows can be worked on apart, and the lowest failing row's error is the one reported,
// whatever order the ranges finish in.
class PlaneBuilder {
  public:
    /* Kept from plane to plane, so that the rows' buffers keep their room. */
    void Reset(const PlaneDesc &plane, const PlaneContext &context) {
        // The plane is held by pointer and read again up to WriteRows, so it must stay alive and
        // unchanged until then.
        plane_ = &plane;
        context_ = context;
        rows_.resize(plane.Rows());
        for (RowData &row : rows_) {
            for (std::vector<uint8_t> &bytes : row.Bytes) bytes.clear();
            for (std::vector<int16_t> &dcs : row.Dcs) dcs.clear();
            row.Direct.Clear();
        }
        rowErrors_.assign(plane.Rows(), nullptr);
        covered_.assign(plane.Blocks.size(), 0);
    }

    const char *Check() const;
    void BuildRows(uint32_t begin, uint32_t end);
    const char *Plan();
    /* Rows [begin, end): their codes counted with any trees, or written
     * with the chosen ones (each row into its own writer). */
    void CountRows(uint32_t begin, uint32_t end);
    void ChooseTrees();
    void WriteRows(uint32_t begin, uint32_t end);
    /* The tree descriptions and the rows, in order; the first failure. */
    const char *Concatenate(BitWriter &out) const;

  private:
    void Push(RowData &row, BundleKind kind, uint8_t value) {
        row.Bytes[int(kind)].push_back(value);
    }
    void PushColour(RowData &row, uint8_t pixel) {
        Push(row, BundleColours, CodedColour(pixel, context_.RevisionPreI));
    }
    const char *Offsets(RowData &row, const BlockDesc &b, uint32_t x, uint32_t y);
    const char *Run(RowData &row, const BlockDesc &b);
    const char *Transform(RowData &row, const BlockDesc &b, bool intra);
    const char *Source(RowData &row, const BlockDesc &b, uint32_t subType);

    const char *BuildRow(uint32_t j);
    /* Row j's batches, with the colour state the row starts in, and (when
     * writing) its blocks' own bits. */
    const char *EmitRow(uint32_t j, BitWriter &out, ColourCoder &colours, const PlaneTrees &trees,
                        PlaneStats *stats, bool write) const;

    const PlaneDesc *plane_ = nullptr;
    PlaneContext context_;
    std::vector<RowData> rows_;
    std::vector<const char *> rowErrors_;
    std::vector<uint8_t> covered_; /* set by a scaled block for the row below */
    /* Per row and kind: -1 nothing read, -2 finishing zero count, else the
     * row whose values the batch read here holds. */
    std::vector<int> actions_[Kinds];
    /* The last row whose values that batch holds (fill batches can hold
     * several rows' values). */
    std::vector<int> lastRow_[Kinds];
    /* The high nibble of the last colour coded before each row: the colour
     * coding's state, so that rows can be coded apart. */
    std::vector<uint8_t> lastHigh_;
    /* The counts of each CountRows range, at its first row: summing per
     * row read every row's counts from the core that made them. */
    std::vector<PlaneStats> rowStats_;
    // Nonzero at the first row of a counted range: the other rowStats_ slots may still hold an
    // earlier plane's counts.
    std::vector<uint8_t> rangeStarts_;
    std::vector<const char *> emitErrors_;
    std::vector<BitWriter> rowBits_;
    PlaneTrees trees_;
};

const char *PlaneBuilder::Offsets(RowData &row, const BlockDesc &b, uint32_t x, uint32_t y) {
    if (b.Dx < -15 || b.Dx > 15 || b.Dy < -15 || b.Dy > 15) return "motion offset out of range";
    int64_t pitch = context_.Pitch;
    // Positions are linear in the previous plane's buffer, and the source block's first and last
    // pixels must both lie in it. With a pitch of 64 and 16 rows, the block at x 0, y 0 with Dx -1
    // gives first = -1 and is refused, while x 0, y 8 with the same offset gives 511 and passes.
    int64_t first = (int64_t(y) + b.Dy) * pitch + int64_t(x) + b.Dx;
    int64_t last = first + 7 * pitch + 7;
    if (first < 0 || last >= pitch * int64_t(context_.AllocatedRows))
        return "motion source outside the previous plane";
    Push(row, BundleXOffsets, uint8_t(b.Dx));
    Push(row, BundleYOffsets, uint8_t(b.Dy));
    return nullptr;
}

// The scan number and a flag per run go to the row's direct bits, while lengths and colours go to
// bundles. A RunCount of 0 asks for the runs to be planned here, which is unambiguous because a
// full block needs at least four.
const char *PlaneBuilder::Run(RowData &row, const BlockDesc &b) {
    if (b.Scan > 15) return "run scan out of range";
    uint8_t planned[64];
    const uint8_t *runs = b.Runs;
    uint32_t count = b.RunCount;
    if (!count) {
        count = PlanRuns(b.Pixels, b.Scan, planned);
        runs = planned;
    }
    const uint8_t *scan = RunScans[b.Scan];
    row.Direct.Put(b.Scan, 4);
    uint32_t i = 0;
    for (uint32_t r = 0; r < count; ++r) {
        // A run may not start at the last pixel; if that one is left over, it is a bare colour
        // with no flag or length.
        if (i >= 63) return "run list longer than the block";
        uint32_t length = (runs[r] & 15u) + 1;
        if (i + length > 64) return "run passes the end of the block";
        bool same = runs[r] & RunSame;
        row.Direct.PutBit(same);
        Push(row, BundleRunLengths, uint8_t(length - 1));
        for (uint32_t k = 0; k < (same ? 1 : length); ++k) PushColour(row, b.Pixels[scan[i + k]]);
        i += length;
    }
    // Four runs of 16 end at 64 with nothing left; 16, 16, 16 and 15 end at 63, so the scan's last
    // pixel follows as a bare colour.
    if (i < 63) return "runs end before the block is full";
    if (i == 63) PushColour(row, b.Pixels[scan[63]]);
    return nullptr;
}

// The DC goes to its bundle, to be coded in a batch with the row's other DCs; the coefficients and
// then the quantiser go to the direct bits. A failure after the push leaves the row half filled,
// but Plan returns the row's error before reading any bundle.
const char *PlaneBuilder::Transform(RowData &row, const BlockDesc &b, bool intra) {
    if (b.Quant > 15) return "quantiser level out of range";
    row.Dcs[intra ? 0 : 1].push_back(b.Coefficients[0]);
    if (!WriteCoefficients(row.Direct, b.Coefficients)) return "coefficient magnitude above 32767";
    row.Direct.Put(b.Quant, 4);
    return nullptr;
}

// Serves plain blocks, where subType is the block's own type, and scaled blocks, where it is
// b.SubType. A sub-type with no case here adds nothing beyond its entry in the sub-type bundle.
const char *PlaneBuilder::Source(RowData &row, const BlockDesc &b, uint32_t subType) {
    switch (subType) {
    case BlockRun:
        return Run(row, b);
    case BlockIntra:
        return Transform(row, b, true);
    case BlockFill:
        PushColour(row, b.Colour0);
        return nullptr;
    case BlockPattern:
        PushColour(row, b.Colour0);
        PushColour(row, b.Colour1);
        for (uint8_t m : b.Masks) Push(row, BundlePatterns, m);
        return nullptr;
    case BlockRaw:
        for (uint8_t p : b.Pixels) PushColour(row, p);
        return nullptr;
    }
    return nullptr;
}

const char *PlaneBuilder::Check() const {
    if (plane_->Width % 8 || plane_->Height % 8 || !plane_->Width || !plane_->Height ||
        plane_->Blocks.size() != size_t(plane_->Columns()) * plane_->Rows())
        return "plane size is not whole blocks";
    if (context_.Pitch < plane_->Width || context_.AllocatedRows < plane_->Height ||
        context_.LumaPitch < plane_->Width)
        return "plane does not fit its buffer";
    return nullptr;
}

// A scaled block in an even row marks covered_ for the odd row below it, so that pair must be
// built in order. Ranges built at the same time should therefore begin on even rows.
void PlaneBuilder::BuildRows(uint32_t begin, uint32_t end) {
    for (uint32_t j = begin; j < end && j < rows_.size(); ++j) rowErrors_[j] = BuildRow(j);
}

const char *PlaneBuilder::BuildRow(uint32_t j) {
    const uint32_t columns = plane_->Columns(), rowCount = plane_->Rows();
    RowData &row = rows_[j];
    for (uint32_t k = 0; k < columns;) {
        // The lower half of a scaled block repeats the type and takes no other value. Marking its
        // left column is enough: an odd row cannot start a scaled block, so it steps one column at
        // a time between marks and reaches every one. The descriptions in the block's other three
        // cells are not read.
        if (covered_[size_t(j) * columns + k]) {
            Push(row, BundleBlockTypes, BlockScaled);
            k += 2;
            continue;
        }
        const BlockDesc &b = plane_->At(k, j);
        const uint32_t x = 8 * k, y = 8 * j;
        const char *error = nullptr;
        if (b.Type > BlockRaw) return "block type above 9";
        Push(row, BundleBlockTypes, b.Type);
        switch (b.Type) {
        case BlockScaled:
            if (j & 1) return "scaled block starts in an odd block row";
            if (k + 1 >= columns || j + 1 >= rowCount) return "scaled block does not fit";
            if (b.SubType > 15) return "scaled sub-type out of range";
            Push(row, BundleSubBlockTypes, b.SubType);
            covered_[size_t(j + 1) * columns + k] = 1;
            error = Source(row, b, b.SubType);
            k += 2;
            break;
        case BlockMotion:
            error = Offsets(row, b, x, y);
            break;
        case BlockResidue:
            error = Offsets(row, b, x, y);
            if (!error && !WriteResidue(row.Direct, b.Corrections))
                error = "residue needs more than 128 changes";
            break;
        case BlockInter:
            error = Offsets(row, b, x, y);
            if (!error) error = Transform(row, b, false);
            break;
        case BlockUnchanged:
            break;
        default:
            error = Source(row, b, b.Type);
            break;
        }
        if (error) return error;
        if (b.Type != BlockScaled) ++k;
    }
    return nullptr;
}

// Works out in which row each bundle is read. A row that finds a bundle used up reads its next
// batch, even if the values belong to a later row: with counts 0, 0, 5, 0, 3, row 0 reads row 2's
// batch and row 3 reads row 4's. If rows remain after the last batch, the first of them gets -2, a
// finishing zero count, and the others stay at -1.
const char *PlaneBuilder::Plan() {
    for (const char *error : rowErrors_)
        if (error) return error;
    const uint32_t rowCount = plane_->Rows();
    for (int kind = 0; kind < Kinds; ++kind) {
        std::vector<int> &actions = actions_[kind];
        actions.assign(rowCount, -1);
        lastRow_[kind].assign(rowCount, -1);
        const uint32_t capacity = BundleBatchCapacity(BundleKind(kind), context_.LumaPitch);
        /* Rows whose values are all one and the same share one fill batch,
         * up to one row's worth plus half the buffers' slack. */
        const bool fills = kind != int(BundlePatterns) && kind != int(BundleIntraBlockDCs) &&
                           kind != int(BundleInterBlockDCs);
        const uint32_t shared = capacity + 256 / (kind == int(BundleIntraBlockDCs) ? 2 : 1);
        int loadedUntil = -1;
        for (uint32_t j = 0; j < rowCount; ++j) {
            if (int(j) <= loadedUntil) continue;
            uint32_t source = j;
            while (source < rowCount && rows_[source].Count(kind) == 0) ++source;
            if (source == rowCount) {
                actions[j] = -2;
                break;
            }
            if (rows_[source].Count(kind) > capacity) return "too many values for one bundle batch";
            uint32_t last = source, total = rows_[source].Count(kind);
            if (fills && AllSame(rows_[source].Bytes[kind])) {
                const uint8_t value = rows_[source].Bytes[kind][0];
                // Empty rows inside the stretch are passed over, but last moves only to rows with
                // values. Rows {4, 4}, {}, {4}, {5} share one batch of three 4s up to row 2, and
                // row 3 reads its own. Trailing empty rows stay outside, so the row after last
                // reads the next batch or the finishing count.
                for (uint32_t t = source + 1; t < rowCount; ++t) {
                    const std::vector<uint8_t> &v = rows_[t].Bytes[kind];
                    if (total + v.size() > shared || (!v.empty() && (v[0] != value || !AllSame(v))))
                        break;
                    total += uint32_t(v.size());
                    if (!v.empty()) last = t;
                }
            }
            actions[j] = int(source);
            lastRow_[kind][j] = int(last);
            loadedUntil = int(last);
        }
    }
    const std::vector<int> &colourActions = actions_[int(BundleColours)];
    lastHigh_.assign(rowCount, 0);
    uint8_t high = 0;
    // Each row starts with the high nibble left by the batches read before it. If the batch read
    // in row 0 ends with coded colour 0x5A, the following rows start with 5 until another batch
    // has been read. The search begins at the batch's last row, whose final colour ends the batch.
    for (uint32_t j = 0; j < rowCount; ++j) {
        lastHigh_[j] = high;
        const int action = colourActions[j];
        if (action < 0) continue;
        for (int t = lastRow_[int(BundleColours)][j]; t >= action; --t)
            if (!rows_[t].Bytes[int(BundleColours)].empty()) {
                high = uint8_t(rows_[t].Bytes[int(BundleColours)].back() >> 4);
                break;
            }
    }
    rowStats_.resize(rowCount); /* cleared by the range that counts into one */
    rangeStarts_.assign(rowCount, 0);
    emitErrors_.assign(rowCount, nullptr);
    rowBits_.resize(rowCount);
    return nullptr;
}

void PlaneBuilder::CountRows(uint32_t begin, uint32_t end) {
    const PlaneTrees any;
    ColourCoder colours;
    if (begin >= rows_.size()) return;
    PlaneStats &counts = rowStats_[begin];
    counts = PlaneStats{};
    rangeStarts_[begin] = 1;
    // Colour counts reach the statistics through these pointers, not through the ts that EmitRow
    // passes for other kinds.
    colours.HighStats = counts.High;
    colours.LowStats = &counts.Tree[int(BundleColours)];
    for (uint32_t j = begin; j < end && j < rows_.size(); ++j) {
        rowBits_[j].Clear(); /* the row's writer as scratch */
        emitErrors_[j] = EmitRow(j, rowBits_[j], colours, any, &counts, false);
    }
}

// One set of trees serves the whole plane, so every CountRows range must be finished before this,
// and no WriteRows range may start earlier.
void PlaneBuilder::ChooseTrees() {
    PlaneStats total;
    for (size_t j = 0; j < rowStats_.size(); ++j) {
        if (!rangeStarts_[j]) continue;
        const PlaneStats &row = rowStats_[j];
        for (int kind = 0; kind < Kinds; ++kind)
            for (int v = 0; v < 16; ++v) total.Tree[kind].Counts[v] += row.Tree[kind].Counts[v];
        for (int h = 0; h < 16; ++h)
            for (int v = 0; v < 16; ++v) total.High[h].Counts[v] += row.High[h].Counts[v];
    }
    for (int kind = 0; kind < Kinds; ++kind)
        trees_.Tree[kind] = ChooseTree(total.Tree[kind].Counts);
    for (int h = 0; h < 16; ++h) trees_.High[h] = ChooseTree(total.High[h].Counts);
}

void PlaneBuilder::WriteRows(uint32_t begin, uint32_t end) {
    ColourCoder colours;
    for (int h = 0; h < 16; ++h) colours.High[h] = trees_.High[h];
    colours.Low = trees_.Tree[int(BundleColours)];
    for (uint32_t j = begin; j < end && j < rows_.size(); ++j) {
        rowBits_[j].Clear();
        // A row that failed while being counted stays empty; Concatenate reports it.
        if (!emitErrors_[j])
            emitErrors_[j] = EmitRow(j, rowBits_[j], colours, trees_, nullptr, true);
    }
}

const char *PlaneBuilder::Concatenate(BitWriter &out) const {
    for (const char *error : emitErrors_)
        if (error) return error;
    /* Description order: block types, sub-types, the sixteen colour-high
     * trees and the colour tree, patterns, x, y, run lengths. */
    static constexpr BundleKind Order[] = {BundleBlockTypes, BundleSubBlockTypes, BundleColours,
                                           BundlePatterns,   BundleXOffsets,      BundleYOffsets,
                                           BundleRunLengths};
    for (BundleKind kind : Order) {
        if (kind == BundleColours)
            for (const TreeCode &high : trees_.High)
                if (!WriteTreeDescription(out, high)) return "tree without a description";
        if (!WriteTreeDescription(out, trees_.Tree[int(kind)])) return "tree without a description";
    }
    for (const BitWriter &row : rowBits_) out.Append(row);
    return nullptr;
}

const char *PlaneBuilder::EmitRow(uint32_t j, BitWriter &out, ColourCoder &colours,
                                  const PlaneTrees &trees, PlaneStats *stats, bool write) const {
    // Restoring the state planned for row j lets a range start here without coding the rows before
    // it.
    colours.LastHigh = lastHigh_[j];
    for (int kind = 0; kind < Kinds; ++kind) {
        const int action = actions_[kind][j];
        if (action == -1) continue;
        const uint32_t width = BundleCountWidth(BundleKind(kind), plane_->Width);
        if (action == -2) {
            WriteFinishedCount(out, width);
            continue;
        }
        // These values may belong to a later row than j, while the direct bits at the end are row
        // j's own.
        const RowData &src = rows_[action];
        std::vector<uint8_t> merged;
        const std::vector<uint8_t> *values = &src.Bytes[kind];
        if (lastRow_[kind][j] > action) {
            for (int t = action; t <= lastRow_[kind][j]; ++t)
                merged.insert(merged.end(), rows_[t].Bytes[kind].begin(),
                              rows_[t].Bytes[kind].end());
            values = &merged;
        }
        const std::vector<uint8_t> &v = *values;
        // DC kinds keep their values in Dcs and leave Bytes empty, so v.size() would give 0 for
        // them; merged batches occur only for byte kinds.
        const uint32_t n = lastRow_[kind][j] > action ? uint32_t(v.size()) : src.Count(kind);
        TreeStats *ts = stats ? &stats->Tree[kind] : nullptr;
        const TreeCode &tree = trees.Tree[kind];
        bool ok = true;
        switch (BundleKind(kind)) {
        case BundleBlockTypes:
        case BundleSubBlockTypes:
            ok = WriteTypeBatch(out, tree, width, v.data(), n, ts);
            if (!ok) return "sub-types 12 to 15 need a batch of one value";
            break;
        case BundleColours:
            ok = WriteColourBatch(out, colours, width, v.data(), n, AllSame(v));
            break;
        case BundlePatterns:
            ok = WritePatternBatch(out, tree, width, v.data(), n, ts);
            break;
        case BundleXOffsets:
        case BundleYOffsets:
            ok = WriteOffsetBatch(out, tree, width, reinterpret_cast<const int8_t *>(v.data()), n,
                                  AllSame(v), ts);
            break;
        case BundleIntraBlockDCs:
        case BundleInterBlockDCs: {
            const bool intra = BundleKind(kind) == BundleIntraBlockDCs;
            ok = WriteDcBatch(out, intra, width, src.Dcs[intra ? 0 : 1].data(), n);
            if (!ok) return "DC value out of range for its batch";
            break;
        }
        case BundleRunLengths:
            ok = WriteRunLengthBatch(out, tree, width, v.data(), n, AllSame(v), ts);
            break;
        case BundleKindCount:
            break;
        }
        if (!ok) return "bundle batch cannot be written";
    }
    /* The statistics pass only counts the bundles' codes. */
    if (write) out.Append(rows_[j].Direct);
    return nullptr;
}

uint32_t PlanRuns(const uint8_t pixels[64], uint32_t scan, uint8_t runs[64]) {
    const uint8_t *order = RunScans[scan & 15];
    uint8_t scanned[64];
    for (uint32_t i = 0; i < 64; ++i) scanned[i] = pixels[order[i]];
    return PlanRunsInScanOrder(scanned, runs);
}

// Plans greedily: a stretch of equal pixels becomes a shared run, and the distinct pixels before
// the next pair become a literal one. For A A A B C D D, bits 0, 1 and 5 are set, giving a shared
// run of 3, a literal run of 2 (B, C), then a shared run starting at D. The runs end at 63 or 64
// pixels, as Run requires.
uint32_t PlanRunsInScanOrder(const uint8_t scanned[64], uint8_t runs[64]) {
    /* Bit i set: pixel i of the scan equals pixel i + 1 (never bit 63). */
    uint64_t equal = 0;
    for (uint32_t i = 0; i < 63; ++i) equal |= uint64_t(scanned[i] == scanned[i + 1]) << i;
    uint32_t count = 0, i = 0;
    while (i < 63) {
        // A length is stored less one in four bits, so a run holds at most 16, and near the end
        // the pixels left set the limit: at i = 50 it is 14. Forty equal pixels become runs of 16,
        // 16 and 8.
        const uint32_t limit = 64 - i < 16 ? 64 - i : 16;
        /* Equal neighbours from i on make one run sharing a colour. */
        const uint32_t same = 1 + uint32_t(std::countr_one(equal >> i));
        if (same >= 2) {
            const uint32_t length = same < limit ? same : limit;
            runs[count++] = uint8_t(RunSame | (length - 1));
            i += length;
            continue;
        }
        /* Otherwise distinct pixels up to the next pair of equal ones. */
        const uint64_t ahead = equal >> (i + 1);
        // Bit 0 of ahead stands for the pair (i + 1, i + 2), so the position of its first set bit
        // plus one is the distance to the next pair; zero means no pair is left.
        const uint32_t toPair = ahead ? 1 + uint32_t(std::countr_zero(ahead)) : limit;
        const uint32_t length = toPair < limit ? toPair : limit;
        runs[count++] = uint8_t(length - 1);
        i += length;
    }
    return count;
}

// Defined here, where PlaneBuilder is complete: destroying a unique_ptr to it needs the full type.
PlaneWriter::PlaneWriter() = default;
PlaneWriter::~PlaneWriter() = default;

// Reset comes before Check because Check reads the plane that Reset stores. The builder is kept
// across planes for its buffers. *error is written on failure only, and a failed start turns the
// following row steps into no-ops.
bool PlaneWriter::Start(const PlaneDesc &plane, const PlaneContext &context, const char **error) {
    if (!builder_) builder_ = std::make_unique<PlaneBuilder>();
    builder_->Reset(plane, context);
    started_ = true;
    if (const char *failure = builder_->Check()) {
        started_ = false;
        if (error) *error = failure;
        return false;
    }
    return true;
}

void PlaneWriter::BuildRows(uint32_t begin, uint32_t end) {
    if (started_) builder_->BuildRows(begin, end);
}

bool PlaneWriter::Plan(const char **error) {
    const char *failure = started_ ? builder_->Plan() : "plane writer not started";
    if (failure) {
        started_ = false;
        if (error) *error = failure;
        return false;
    }
    return true;
}

void PlaneWriter::CountRows(uint32_t begin, uint32_t end) {
    if (started_) builder_->CountRows(begin, end);
}

void PlaneWriter::ChooseTrees() {
    if (started_) builder_->ChooseTrees();
}

void PlaneWriter::WriteRows(uint32_t begin, uint32_t end) {
    if (started_) builder_->WriteRows(begin, end);
}

bool PlaneWriter::Finish(BitWriter &out, const char **error) {
    out.Clear();
    const char *failure = started_ ? builder_->Concatenate(out) : "plane writer not started";
    started_ = false;
    if (failure) {
        if (error) *error = failure;
        return false;
    }
    out.PadToWord();
    return true;
}

// Runs all the steps in turn over full ranges. out is cleared here on an early failure because
// Finish, which clears it otherwise, is not reached.
bool WritePlane(const PlaneDesc &plane, const PlaneContext &context, BitWriter &out,
                const char **error) {
    PlaneWriter writer;
    if (!writer.Start(plane, context, error)) {
        out.Clear();
        return false;
    }
    writer.BuildRows(0, plane.Rows());
    if (!writer.Plan(error)) {
        out.Clear();
        return false;
    }
    writer.CountRows(0, plane.Rows());
    writer.ChooseTrees();
    writer.WriteRows(0, plane.Rows());
    return writer.Finish(out, error);
}

} // namespace velk::bitstream
