import { Placeholder } from '../placeholder';

export function ReportsPage({ param }: { param: string }) {
  void param;
  return <Placeholder title="گزارشات" />;
}
