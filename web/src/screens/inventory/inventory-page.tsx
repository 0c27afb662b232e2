import { Placeholder } from '../placeholder';

export function InventoryPage({ param }: { param: string }) {
  void param;
  return <Placeholder title="انبار بوفه" />;
}
