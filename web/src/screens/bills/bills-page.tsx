import { Placeholder } from '../placeholder';

export function BillsPage({ param }: { param: string }) {
  void param;
  return <Placeholder title="فاکتورها" />;
}
