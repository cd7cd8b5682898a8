// Whole AudioPackets from the writer, decoded as frame decoding does: the
// number of blocks a DecodedBytes needs, and every coded byte consumed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/audio_decoder.h"
#include "encoder/audio/audio_writer.h"
#include "velk/movie.h"

namespace velk {
namespace {

TEST(AudioPacket, BlocksNeededForDecodedBytes) {
    struct Case {
        uint32_t rate, channels, mode, decodedBytes, blocks;
    } cases[] = {
        {22050, 2, 1, 69120, 18}, // 960 stereo frames a block
        {22050, 2, 1, 3840, 1},
        {22050, 2, 1, 100, 1}, // less than one block still takes a whole one
        {44100, 2, 0, 7680 * 3, 3},
        {8000, 1, 1, 960 * 5 + 2, 6},
    };
    for (const Case &c : cases) {
        std::unique_ptr<AudioWriter, void (*)(AudioWriter *)> w(
            CreateAudioWriter(c.rate, c.channels, c.mode), DestroyAudioWriter);
        ASSERT_TRUE(w);
        const size_t frames = c.rate * 2;
        std::vector<int16_t> pcm(frames * c.channels);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(8000 * std::sin(0.01 * double(i)));
        AudioWriterPush(w.get(), pcm.data(), frames);
        AudioWriterFinish(w.get());
        std::vector<uint8_t> payload;
        ASSERT_GT(AudioWriterPacket(w.get(), c.decodedBytes, payload), 0u) << c.decodedBytes;
        std::unique_ptr<AudioDecoder, void (*)(void *)> d(
            CreateAudioDecoder(c.rate, c.channels, c.mode), AlignedFree);
        uint32_t missing;
        std::memcpy(&missing, payload.data(), 4);
        EXPECT_EQ(missing, c.decodedBytes);
        const uint8_t *p = payload.data() + 4, *end = payload.data() + payload.size();
        uint32_t blocks = 0;
        while (missing > 0) {
            uint32_t bytes = 0;
            DecodeAudioBlock(d.get(), p, end, nullptr, &bytes, &p);
            missing -= std::min(bytes, missing);
            ++blocks;
        }
        EXPECT_EQ(blocks, c.blocks) << c.rate << " Hz, " << c.decodedBytes << " bytes";
        EXPECT_EQ(p, end) << "the blocks fill the packet exactly";
        EXPECT_EQ(d->Damage, 0u) << "an intact packet reports no damage";
        // The same packet a word short: its last block reads past the end.
        std::unique_ptr<AudioDecoder, void (*)(void *)> cut(
            CreateAudioDecoder(c.rate, c.channels, c.mode), AlignedFree);
        p = payload.data() + 4;
        for (uint32_t b = 0; b < c.blocks; ++b)
            DecodeAudioBlock(cut.get(), p, end - 4, nullptr, nullptr, &p);
        EXPECT_EQ(cut->Damage, DamagePastPacket) << c.rate << " Hz, " << c.decodedBytes << " bytes";
    }
}

} // namespace
} // namespace velk
