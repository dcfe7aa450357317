#pragma once

namespace lrx::platform
{

// What the processor running this program can do, asked once and remembered. Any thread.
bool cpuHasAvx2() noexcept;

// AVX-512 F, BW, DQ and VL, with the operating system saving the mask and 512-bit registers.
bool cpuHasAvx512() noexcept;

} // namespace lrx::platform
