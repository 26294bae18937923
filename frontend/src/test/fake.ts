// A command layer for unit tests: answers from a table, records every call.
import { emitLocal, setTransport } from '../lib/ipc';

export type Answers = Record<string, (args: any) => unknown>;

/** Installs a transport that answers from `answers`; commands not in it reject as unavailable. */
export function fakeBackend(answers: Answers) {
  const calls: { cmd: string; args: any }[] = [];
  setTransport({
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) throw `${cmd} isn't available in this build yet`;
      return answer(args);
    },
    want() {},
  });
  return {
    calls,
    count: (cmd: string) => calls.filter((c) => c.cmd === cmd).length,
    emit: emitLocal,
  };
}
