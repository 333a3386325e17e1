// One connection, route or node command at a time. Reads take a ticket that
// stays valid only while no command has started since.
export type CommandKind = "connection" | "route" | "node";

export interface Ticket {
  valid(): boolean;
}

export class CommandGate {
  private running: CommandKind | null = null;
  private started = 0;

  get busy(): boolean {
    return this.running !== null;
  }

  get kind(): CommandKind | null {
    return this.running;
  }

  /** Takes the gate; returns a release function, or null while another command runs. */
  take(kind: CommandKind): (() => void) | null {
    if (this.running !== null) return null;
    this.running = kind;
    this.started += 1;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.running = null;
    };
  }

  ticket(): Ticket {
    const at = this.started;
    return { valid: () => this.started === at };
  }
}
