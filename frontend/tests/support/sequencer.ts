// The order test files start in: the slowest first as usual, but the real-core files, which run a
// sanitized corvyn-testhost beside their browser, spread out so they don't all start at once.

import { BaseSequencer, type TestSpecification } from 'vitest/node';

const realCore = (spec: TestSpecification) => /real-core[^/]*\.test\.ts$/.test(spec.moduleId);

export class SpreadRealCore extends BaseSequencer {
  override async sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    const sorted = await super.sort(files);
    const heavy = sorted.filter(realCore);
    const light = sorted.filter((spec) => !realCore(spec));
    // About half the workers on a real-core file at a time: one every `gap` files.
    const gap = Math.max(2, Math.ceil(Number(this.ctx.config.maxWorkers) / 2) || 2);
    const order: TestSpecification[] = [];
    while (heavy.length > 0 || light.length > 0) {
      if (heavy.length > 0) order.push(heavy.shift()!);
      order.push(...light.splice(0, gap - 1));
    }
    return order;
  }
}
