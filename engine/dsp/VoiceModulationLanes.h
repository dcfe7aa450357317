#pragma once

// The voice modulation's gain and filter pass over several notes side by side, for a vector type
// given by its operations (Ops): the SSE2 form (VoiceModulationPass.cpp, four notes), the AVX2
// one (VoiceModulationAvx2.cpp, eight notes) and the AVX-512 one (VoiceModulationAvx512.cpp,
// sixteen notes) all build it. Each note's result is process()'s bit for bit: the same operations
// in the same order, lane by lane.
//
// Ops provides: type V (the vector wrapped in a struct, so that templates keep its attributes);
// lanes; gather (value of note i -> V); set1; add, sub, mul;
// store (aligned float[lanes], V), load and storeUnaligned (unaligned); loadFour / storeFour
// (samples k .. k + 3 of every note in its own row, one vector a sample, and back). NoteMajor and
// LaneMajor below add how single samples, and the lane-major layout, are read and written.

#include "VoiceModulation.h"

#include <algorithm>
#include <cstddef>

namespace lrx
{

namespace modulationLanes
{
    template <typename V>
    struct History
    {
        V x1, x2, y1, y2;
    };

    template <typename Ops, typename V>
    inline V filterStep (V x, History<V>& h, V b0, V b1, V b2, V a1, V a2) noexcept
    {
        const V feed = Ops::sub (Ops::add (Ops::add (Ops::mul (b0, x), Ops::mul (b1, h.x1)), Ops::mul (b2, h.x2)), Ops::mul (a2, h.y2));
        const V y = Ops::sub (feed, Ops::mul (a1, h.y1));
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = y;
        return y;
    }

    // Each note's samples in a row of its own (channel[i] the row of note i): vectors of one
    // sample of every note, through Base's loadFour and storeFour.
    template <typename Base>
    struct NoteMajor : Base
    {
        using V = typename Base::V;

        static V loadOne (const float* const* channel, const int* lanes, int k) noexcept
        {
            return Base::gather ([&] (int i) { return channel[lanes[i]][k]; });
        }

        static void storeOne (float* const* channel, int numNotes, int k, V v) noexcept
        {
            alignas(64) float out[(std::size_t) Base::lanes];
            Base::store (out, v);

            for (int i = 0; i < numNotes; ++i)
                channel[i][k] = out[i];
        }
    };

    // The notes' samples side by side as the lane kernel leaves them (sample k of note i at
    // channel[0][k * lanes + i]): each sample's vector is loaded and stored whole.
    template <typename Base>
    struct LaneMajor : Base
    {
        using V = typename Base::V;

        static V loadOne (const float* const* channel, const int*, int k) noexcept
        {
            return Base::load (channel[0] + k * Base::lanes);
        }

        static void storeOne (float* const* channel, int, int k, V v) noexcept
        {
            Base::storeUnaligned (channel[0] + k * Base::lanes, v);
        }

        static void loadFour (const float* const* channel, const int* lanes, int k, V* v) noexcept
        {
            for (int i = 0; i < 4; ++i)
                v[i] = loadOne (channel, lanes, k + i);
        }

        static void storeFour (float* const* channel, int numNotes, int k, V* v) noexcept
        {
            for (int i = 0; i < 4; ++i)
                storeOne (channel, numNotes, k + i, v[i]);
        }
    };

    // The per-step values of a span: the gain's start, slope and offset in the step, the filter.
    template <typename V>
    struct Span
    {
        V gain, gainStep, offset, b0, b1, b2, a1, a2;
    };

    // Samples done .. end of every note, all in one control step of each.
    template <typename Ops, typename V>
    void span (float* const* left, float* const* right, const int* lanes, int numNotes, int done, int end,
               const Span<V>& s, bool filter, History<V>& historyL, History<V>& historyR) noexcept
    {
        int k = done;

        // Copies that stay in registers: the stores to the notes' outputs could alias the originals.
        auto hl = historyL, hr = historyR;

        auto sampleOf = [&] (V x, V y, float at, V& outX, V& outY)
        {
            const V g = Ops::add (s.gain, Ops::mul (s.gainStep, Ops::add (s.offset, Ops::set1 (at))));

            if (filter)
            {
                x = filterStep<Ops> (x, hl, s.b0, s.b1, s.b2, s.a1, s.a2);
                y = filterStep<Ops> (y, hr, s.b0, s.b1, s.b2, s.a1, s.a2);
            }

            outX = Ops::mul (x, g);
            outY = Ops::mul (y, g);
        };

        // Four samples of each note at a time: loaded and stored whole, turned into four vectors
        // of one sample each and back; one channel after the other, so that the filter's values
        // stay in registers.
        for (; k + 4 <= end; k += 4)
        {
            const float first = (float) (k - done);
            V g[4];

            for (int j = 0; j < 4; ++j)
                g[j] = Ops::add (s.gain, Ops::mul (s.gainStep, Ops::add (s.offset, Ops::set1 (first + (float) j))));

            auto channel = [&] (float* const* samples, History<V>& h)
            {
                V v[4];
                Ops::loadFour (samples, lanes, k, v);

                if (filter)
                    for (int j = 0; j < 4; ++j)
                        v[j] = filterStep<Ops> (v[j], h, s.b0, s.b1, s.b2, s.a1, s.a2);

                for (int j = 0; j < 4; ++j)
                    v[j] = Ops::mul (v[j], g[j]);

                Ops::storeFour (samples, numNotes, k, v);
            };

            channel (left, hl);
            channel (right, hr);
        }

        for (; k < end; ++k)
        {
            V l = Ops::loadOne (left, lanes, k);
            V r = Ops::loadOne (right, lanes, k);
            sampleOf (l, r, (float) (k - done), l, r);
            Ops::storeOne (left, numNotes, k, l);
            Ops::storeOne (right, numNotes, k, r);
        }

        historyL = hl;
        historyR = hr;
    }
}

template <typename Ops>
void VoiceModulation::processLanes (VoiceModulation* const* notes, float* const* left, float* const* right,
                                    int numNotes, int count, bool filter) noexcept
{
    using V = typename Ops::V;
    using H = modulationLanes::History<V>;
    constexpr int width = Ops::lanes;
    constexpr auto size = (std::size_t) width;

    // Unused lanes repeat note 0 and are thrown away.
    int lanes[size];

    for (int i = 0; i < width; ++i)
        lanes[i] = i < numNotes ? i : 0;

    auto gather = [&] (auto value) { return Ops::gather ([&] (int i) { return value (lanes[i]); }); };

    H hl {}, hr {};
    hl.x1 = gather ([&] (int i) { return notes[i]->historyL.x1; });
    hl.x2 = gather ([&] (int i) { return notes[i]->historyL.x2; });
    hl.y1 = gather ([&] (int i) { return notes[i]->historyL.y1; });
    hl.y2 = gather ([&] (int i) { return notes[i]->historyL.y2; });
    hr.x1 = gather ([&] (int i) { return notes[i]->historyR.x1; });
    hr.x2 = gather ([&] (int i) { return notes[i]->historyR.x2; });
    hr.y1 = gather ([&] (int i) { return notes[i]->historyR.y1; });
    hr.y2 = gather ([&] (int i) { return notes[i]->historyR.y2; });

    Segment segments[size];

    for (int i = 0; i < numNotes; ++i)
        segments[i] = notes[i]->enterSegment();

    int done = 0;

    while (done < count)
    {
        int n = count - done;

        for (int i = 0; i < numNotes; ++i)
            n = std::min (n, segments[i].remaining);

        const V gain = gather ([&] (int i) { return segments[i].gain; });
        const V gainStep = gather ([&] (int i) { return segments[i].gainStep; });
        const V offset = gather ([&] (int i) { return segments[i].offset; });
        const V b0 = gather ([&] (int i) { return notes[i]->coefficients.b0; });
        const V b1 = gather ([&] (int i) { return notes[i]->coefficients.b1; });
        const V b2 = gather ([&] (int i) { return notes[i]->coefficients.b2; });
        const V a1 = gather ([&] (int i) { return notes[i]->coefficients.a1; });
        const V a2 = gather ([&] (int i) { return notes[i]->coefficients.a2; });
        modulationLanes::span<Ops> (left, right, lanes, numNotes, done, done + n, { gain, gainStep, offset, b0, b1, b2, a1, a2 },
                                    filter, hl, hr);
        done += n;

        for (int i = 0; i < numNotes; ++i)
        {
            auto& note = *notes[i];
            note.now += n;
            segments[i].remaining -= n;
            segments[i].offset += (float) n;

            if (segments[i].remaining == 0 && done < count)
                segments[i] = note.enterSegment();
        }
    }

    alignas(64) float values[8][size];
    Ops::store (values[0], hl.x1); Ops::store (values[1], hl.x2);
    Ops::store (values[2], hl.y1); Ops::store (values[3], hl.y2);
    Ops::store (values[4], hr.x1); Ops::store (values[5], hr.x2);
    Ops::store (values[6], hr.y1); Ops::store (values[7], hr.y2);

    for (int i = 0; i < numNotes; ++i)
    {
        notes[i]->historyL = { values[0][i], values[1][i], values[2][i], values[3][i] };
        notes[i]->historyR = { values[4][i], values[5][i], values[6][i], values[7][i] };
    }
}

} // namespace lrx
