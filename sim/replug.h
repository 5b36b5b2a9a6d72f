// Pulling the modem out and plugging it in again. What survives is what a
// real modem keeps without power: its flash (as a power cut left it; see
// Modem::CutPower) and its hardware (the chip's erase size, a weak cell). The
// driver stays installed and the host keeps its files and services. What goes
// is everything volatile: the modem's RAM (the agent's load area, staging RAM,
// the mailbox and the agent's marks), its registers (chip preparation, boot
// control, the window's stale-read bits, the flash's block protection, all
// as at power-up), a running agent, the driver's open handle and chip-access
// span, and the faults planned for the run before.
#pragma once

namespace sim {

class Simulator;

void ReplugModem(Simulator& world);

}  // namespace sim
