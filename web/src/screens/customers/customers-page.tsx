import { Placeholder } from '../placeholder';

export function CustomersPage({ param }: { param: string }) {
  void param;
  return <Placeholder title="مشتریان" />;
}
