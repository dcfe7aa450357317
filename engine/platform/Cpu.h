#pragma once

namespace lrx::platform
{

// What the processor running this program can do, asked once and remembered. Any thread.
bool cpuHasAvx2() noexcept;

} // namespace lrx::platform
